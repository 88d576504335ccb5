#include "core/config.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/settings_file.hpp"

namespace korvane {

namespace {

constexpr std::string_view SECTION = "Section1";
// Korvane's own settings beyond the classic ones; a file without them keeps
// the behaviour it always had.
constexpr std::string_view KORVANE_SECTION = "Korvane";

template <class Get>
auto required(std::string_view key, Get get) {
  try {
    return get();
  } catch (const SettingsError& failure) {
    throw SettingsError("config.cfg: mandatory setting '" + std::string(key) + "' in section " +
                        std::string(SECTION) + " is missing or unreadable: " + failure.what());
  }
}

// Getters for Section1: optional keys fall back silently, mandatory ones fail
// with a message that names the file, the section and the key.
class Section1 {
 public:
  explicit Section1(const SettingsFile& file) : file_(file) {}

  std::string text(std::string_view key, std::string fallback = "") const {
    return file_.find_text(SECTION, key).value_or(std::move(fallback));
  }
  long long whole(std::string_view key, long long fallback) const {
    return file_.find_int(SECTION, key).value_or(fallback);
  }
  double real(std::string_view key, double fallback) const {
    return file_.find_real(SECTION, key).value_or(fallback);
  }

  std::string required_text(std::string_view key) const {
    return required(key, [&] { return file_.get_text(SECTION, key); });
  }
  long long required_whole(std::string_view key) const {
    return required(key, [&] { return file_.get_int(SECTION, key); });
  }
  double required_real(std::string_view key) const {
    return required(key, [&] { return file_.get_real(SECTION, key); });
  }

 private:
  const SettingsFile& file_;
};

std::string security_for_port(long long port) {
  if (port == 465) return "SSL";
  if (port == 25) return "none";
  return "STARTTLS";
}

// What a save writes for one key; nothing leaves the text config.cfg holds.
using StoredValue = std::optional<std::string>;

struct Credential {
  std::string_view section;
  std::string_view key;
  std::string Settings::*value;
};

// In table order.
constexpr Credential CREDENTIALS[] = {
    {SECTION, "ozl_api_key", &Settings::ozl_api_key},
    {SECTION, "email_pwd", &Settings::email_pwd},
    {SECTION, "upload_ftp_password", &Settings::upload_ftp_password},
    {KORVANE_SECTION, "gui_password", &Settings::gui_password},
};

// A stored credential that is protected but does not open with the vault's
// key: a save keeps it as it is.
bool kept_sealed(const SettingsFile& file, const Credential& credential, const CredentialVault& vault) {
  const auto stored = file.find_text(credential.section, credential.key);
  return stored && vault.cannot_open(*stored);
}

std::string listed(const std::vector<std::string_view>& keys) {
  std::string text;
  for (const auto key : keys) text += (text.empty() ? "" : ", ") + std::string(key);
  return text;
}

// The key file is made for the first credential saved, and never while
// config.cfg holds values protected by another key that the save would keep:
// they could not be opened afterwards even with the right key restored.
void make_key_when_needed(const Settings& s, const SettingsFile& file, const std::filesystem::path& config_path,
                          CredentialVault& vault) {
  if (vault.has_key()) return;
  bool new_secret = false;
  std::vector<std::string_view> locked;
  for (const auto& credential : CREDENTIALS) {
    if (!(s.*credential.value).empty()) {
      new_secret = true;
    } else if (kept_sealed(file, credential, vault)) {
      locked.push_back(credential.key);
    }
  }
  if (!new_secret) return;
  if (!locked.empty()) {
    throw KeyFileError(vault.key_file().string() + " is missing, and " + config_path.string() + " holds " +
                       listed(locked) + " protected by another key, so nothing was saved. Restore the " +
                       vault.key_file().filename().string() + " that was kept with " +
                       config_path.filename().string() + ", or clear " + listed(locked) + " in " +
                       config_path.string() + ", then enter the credentials again");
  }
  vault.create_key();
}

// A new credential protected, an emptied one empty, and a stored one that
// does not open kept as it is until a new one is entered.
StoredValue stored_credential(std::string_view key, const std::string& value, const SettingsFile& file,
                              const CredentialVault& vault) {
  if (!value.empty()) return vault.protect(value);
  const auto credential = std::find_if(std::begin(CREDENTIALS), std::end(CREDENTIALS),
                                       [key](const Credential& c) { return c.key == key; });
  if (kept_sealed(file, *credential, vault)) return std::nullopt;
  return "";
}

// Rounded, halves to even, and held to the range of long long (converting a
// real past that range is undefined); NaN has no whole value and is not saved.
StoredValue stored_whole(double value) {
  if (std::isnan(value)) return std::nullopt;
  constexpr double PAST_LARGEST = 9223372036854775808.0;  // 2^63
  const double whole = std::nearbyint(value);
  if (whole >= PAST_LARGEST) return std::to_string(std::numeric_limits<long long>::max());
  if (whole < -PAST_LARGEST) return std::to_string(std::numeric_limits<long long>::min());
  return std::to_string(static_cast<long long>(whole));
}

// NaN and infinity would be written as words the dialect does not read back,
// which would make a mandatory key unreadable at the next start.
StoredValue stored_real(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return format_real(value);
}

// How a credential is saved: protected for the file, or plain where saves
// only compare settings.
using CredentialForm = std::function<StoredValue(std::string_view key, const std::string& value)>;

StoredValue plain_credential(std::string_view, const std::string& value) { return value; }

// The saved keys in the order they are set (new keys are appended so).
std::vector<std::pair<std::string_view, StoredValue>> stored_form(const Settings& s, const CredentialForm& credential) {
  const auto whole = [](long long value) { return StoredValue(std::to_string(value)); };
  return {
      {"audio_threshold", stored_whole(s.audio_threshold)},
      {"input_device_index", whole(s.input_device_index)},
      {"output_device_index", whole(s.output_device_index)},
      {"ozl_api_key", credential("ozl_api_key", s.ozl_api_key)},
      {"email_user", s.email_user},
      {"email_from", s.email_from},
      {"email_pwd", credential("email_pwd", s.email_pwd)},
      {"email_server", s.email_server},
      {"email_port", whole(s.email_port)},
      {"email_security", s.email_security},
      {"email_authentication", whole(s.email_authentication)},
      {"tone_offset", stored_real(s.tone_offset)},
      {"email_priority", s.email_priority},
      {"mp3_bitrate", s.mp3_bitrate},
      {"bcc", whole(s.bcc)},
      {"copy_from_email", whole(s.copy_from_email)},
      {"update_interval", stored_real(s.update_interval)},
      {"audio_channel", s.audio_channel},
      {"start_headless", whole(s.start_headless)},
      {"allow_remote_access", whole(s.allow_remote_access)},
      {"gui_remote_access_port", whole(s.gui_remote_access_port)},
      {"email_send_sequential", s.email_send_sequential},
      {"upload_ftp_server", s.upload_ftp_server},
      {"upload_ftp_port", s.upload_ftp_port ? whole(*s.upload_ftp_port) : StoredValue("")},
      {"upload_ftp_username", s.upload_ftp_username},
      {"upload_ftp_password", credential("upload_ftp_password", s.upload_ftp_password)},
      {"upload_ftp_remote_path", s.upload_ftp_remote_path},
      {"upload_file_prefix", s.upload_file_prefix},
      {"instance_id", s.instance_id.empty() ? "none" : s.instance_id},
  };
}

// The keys of [Korvane] with what a save writes for them. One is written
// when it differs from its default or the file has it already, so a save
// adds nothing to a file that never used them.
struct KorvaneKey {
  std::string_view key;
  StoredValue value;
  bool is_default;
};

std::vector<KorvaneKey> stored_korvane_form(const Settings& s, const CredentialForm& credential) {
  return {
      {"serve_gui", std::to_string(s.serve_gui), s.serve_gui == 0},
      {"gui_password", credential("gui_password", s.gui_password), s.gui_password.empty()},
      {"silent_minutes", stored_real(s.silent_minutes), s.silent_minutes == 0},
      {"stuck_minutes", stored_real(s.stuck_minutes), s.stuck_minutes == 0},
      {"health_emails", s.health_emails, s.health_emails.empty()},
      {"outbox_hours", stored_real(s.outbox_hours), s.outbox_hours == DEFAULT_OUTBOX_HOURS},
      {"tls_certificate", s.tls_certificate, s.tls_certificate.empty()},
      {"tls_key", s.tls_key, s.tls_key.empty()},
  };
}

std::string text_key(std::string_view section, std::string_view key) {
  return std::string(section) + "." + std::string(key);
}

// Each setting's section, key and plain stored form, Section1 first.
struct PlainSetting {
  std::string_view section;
  std::string_view key;
  StoredValue value;
};

std::vector<PlainSetting> plain_settings(const Settings& s) {
  std::vector<PlainSetting> all;
  for (auto& [key, value] : stored_form(s, plain_credential)) all.push_back({SECTION, key, std::move(value)});
  for (auto& korvane : stored_korvane_form(s, plain_credential)) {
    all.push_back({KORVANE_SECTION, korvane.key, std::move(korvane.value)});
  }
  return all;
}

using KeptSettings = std::set<std::string, std::less<>>;

// The settings a save leaves as config.cfg has them, by text_key: those
// whose text there differs from the baseline's while the save does not
// change them itself.
KeptSettings hand_edits(const std::optional<ConfigBaseline>& baseline, const Settings& saved,
                        const SettingsFile& file) {
  KeptSettings kept;
  if (!baseline) return kept;
  const std::vector<PlainSetting> now = plain_settings(saved);
  const std::vector<PlainSetting> before = plain_settings(baseline->settings);
  for (std::size_t i = 0; i < now.size(); ++i) {
    const std::string key = text_key(now[i].section, now[i].key);
    const auto known = baseline->texts.find(key);
    const bool typed_in =
        known != baseline->texts.end() && file.find_text(now[i].section, now[i].key) != known->second;
    if (typed_in && now[i].value == before[i].value) kept.insert(key);
  }
  return kept;
}

// The texts a save leaves: as written, and for a setting left to the file
// the text it had before, so that the next save still sees the hand edit.
ConfigBaseline baseline_after(const Settings& saved, const SettingsFile& written,
                              const std::optional<ConfigBaseline>& before, const KeptSettings& kept) {
  ConfigBaseline after{saved, {}};
  for (const PlainSetting& setting : plain_settings(saved)) {
    const std::string key = text_key(setting.section, setting.key);
    after.texts[key] = kept.contains(key) ? before->texts.at(key) : written.find_text(setting.section, setting.key);
  }
  return after;
}

void store_korvane_keys(const Settings& s, SettingsFile& file, const CredentialForm& credential,
                        const KeptSettings& kept) {
  for (const auto& [key, value, is_default] : stored_korvane_form(s, credential)) {
    if (!value || (is_default && !file.find_text(KORVANE_SECTION, key))) continue;
    if (kept.contains(text_key(KORVANE_SECTION, key))) continue;
    if (!file.has_section(KORVANE_SECTION)) file.add_section(KORVANE_SECTION);
    file.set(KORVANE_SECTION, key, *value);
  }
}

}  // namespace

double rounded_threshold(double stored) {
  // std::nearbyint under the default rounding mode: halves go to the even neighbour.
  return std::nearbyint(stored);
}

double raised_threshold(double audio_threshold) { return audio_threshold < 1 ? 1 : audio_threshold; }

Settings read_settings(const SettingsFile& file, const CredentialVault& vault) {
  const Section1 in(file);
  Settings s;
  s.ozl_api_key = vault.reveal_api_key(in.text("ozl_api_key"));
  s.email_user = in.text("email_user");
  s.email_from = in.text("email_from", s.email_user);
  s.email_pwd = vault.reveal_password(in.text("email_pwd"));
  s.email_server = in.text("email_server");
  s.email_port = in.whole("email_port", 587);
  s.email_security = in.text("email_security", security_for_port(s.email_port));
  s.upload_ftp_server = in.text("upload_ftp_server");
  s.upload_ftp_port = in.whole("upload_ftp_port", 21);
  s.upload_ftp_username = in.text("upload_ftp_username");
  s.upload_ftp_password = vault.reveal_password(in.text("upload_ftp_password"));
  s.upload_ftp_remote_path = in.text("upload_ftp_remote_path");
  s.upload_file_prefix = in.text("upload_file_prefix");
  s.tone_offset = in.required_real("tone_offset");
  s.mp3_bitrate = in.required_text("mp3_bitrate");
  s.bcc = in.whole("bcc", 0);
  s.copy_from_email = in.whole("copy_from_email", 0);
  s.email_priority = in.text("email_priority", "3");
  s.update_interval = in.real("update_interval", 60);
  s.audio_channel = in.text("audio_channel", "mono");
  s.email_authentication = in.whole("email_authentication", 1);
  s.keep_wav = in.whole("keep_wav", 0);
  s.start_headless = in.whole("start_headless", 0);
  s.allow_remote_access = in.whole("allow_remote_access", 0);
  s.gui_remote_access_port = in.whole("gui_remote_access_port", 8080);
  // Only the exact lower-case words are translated.
  s.instance_id = in.text("instance_id");
  if (s.instance_id == "none") s.instance_id.clear();
  s.email_send_sequential = in.text("email_send_sequential", "none");
  if (s.email_send_sequential == "verizon") s.email_send_sequential = "Verizon";
  s.input_device_index = in.required_whole("input_device_index");
  s.output_device_index = in.required_whole("output_device_index");
  s.audio_threshold = rounded_threshold(in.required_real("audio_threshold"));
  s.serve_gui = file.find_int(KORVANE_SECTION, "serve_gui").value_or(0);
  s.gui_password = vault.reveal_api_key(file.find_text(KORVANE_SECTION, "gui_password").value_or(""));
  // A negative or endless time would never raise its alarm: it reads as off.
  const auto minutes = [&file](std::string_view key) {
    const double value = file.find_real(KORVANE_SECTION, key).value_or(0);
    return std::isfinite(value) && value > 0 ? value : 0;
  };
  s.silent_minutes = minutes("silent_minutes");
  s.stuck_minutes = minutes("stuck_minutes");
  s.health_emails = file.find_text(KORVANE_SECTION, "health_emails").value_or("");
  // A negative or endless time has no meaning: the default keeps failed
  // notices rather than dropping them.
  const double outbox_hours = file.find_real(KORVANE_SECTION, "outbox_hours").value_or(DEFAULT_OUTBOX_HOURS);
  s.outbox_hours = std::isfinite(outbox_hours) && outbox_hours >= 0 ? outbox_hours : DEFAULT_OUTBOX_HOURS;
  s.tls_certificate = file.find_text(KORVANE_SECTION, "tls_certificate").value_or("");
  s.tls_key = file.find_text(KORVANE_SECTION, "tls_key").value_or("");
  return s;
}

std::vector<std::string> undecryptable_credentials(const SettingsFile& file, const CredentialVault& vault) {
  std::vector<std::string> lines;
  for (const auto& credential : CREDENTIALS) {
    if (kept_sealed(file, credential, vault)) {
      lines.push_back(std::string(credential.key) + " cannot be decrypted with config.key - keeping the stored value");
    }
  }
  return lines;
}

void SharedSettings::read_from(const SettingsFile& file, Settings read) {
  std::lock_guard hold(lock_);
  values_ = std::move(read);
  ConfigBaseline baseline{values_, {}};
  for (const PlainSetting& setting : plain_settings(values_)) {
    baseline.texts[text_key(setting.section, setting.key)] = file.find_text(setting.section, setting.key);
  }
  baseline_ = std::move(baseline);
}

void write_config(SharedSettings& settings, const std::filesystem::path& config_path, CredentialVault& vault) {
  std::lock_guard hold(settings.lock_);
  SettingsFile file = SettingsFile::read_existing(config_path);
  if (!file.has_section(SECTION)) {
    throw SettingsError(config_path.string() + " has no section " + std::string(SECTION) +
                        "; a save never creates the file or the section");
  }
  const Settings& saved = settings.values_;
  make_key_when_needed(saved, file, config_path, vault);
  const KeptSettings kept = hand_edits(settings.baseline_, saved, file);
  const CredentialForm protect = [&](std::string_view key, const std::string& value) {
    return stored_credential(key, value, file, vault);
  };
  for (const auto& [key, value] : stored_form(saved, protect)) {
    if (value && !kept.contains(text_key(SECTION, key))) file.set(SECTION, key, *value);
  }
  store_korvane_keys(saved, file, protect, kept);
  file.write_atomically(config_path);
  if (settings.baseline_) settings.baseline_ = baseline_after(saved, file, settings.baseline_, kept);
}

}  // namespace korvane
