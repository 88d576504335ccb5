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

#include "core/config_table.hpp"
#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/settings_file.hpp"

namespace korvane {

namespace {

template <class Get>
auto required(std::string_view key, Get get) {
  try {
    return get();
  } catch (const SettingsError& failure) {
    throw SettingsError("config.cfg: mandatory setting '" + std::string(key) + "' in section " +
                        std::string(CLASSIC_SECTION) + " is missing or unreadable: " + failure.what());
  }
}

std::string security_for_port(long long port) {
  if (port == 465) return "SSL";
  if (port == 25) return "none";
  return "STARTTLS";
}

template <class Value>
Value& member_of(Settings& s, const ConfigRow& row) {
  return s.*std::get<Value Settings::*>(row.member);
}
template <class Value>
const Value& member_of(const Settings& s, const ConfigRow& row) {
  return s.*std::get<Value Settings::*>(row.member);
}

bool is_credential(const ConfigRow& row) {
  return row.form == SettingForm::password || row.form == SettingForm::api_key;
}

// A row's value as config.cfg has it; optional rows give nothing where a
// mandatory one fails naming its key.
class RowReader {
 public:
  RowReader(const SettingsFile& file, const ConfigRow& row) : file_(file), row_(row) {}

  std::optional<std::string> text() const {
    if (!mandatory()) return file_.find_text(row_.section, row_.key);
    return required(row_.key, [&] { return file_.get_text(row_.section, row_.key); });
  }
  std::optional<long long> whole() const {
    if (!mandatory()) return file_.find_int(row_.section, row_.key);
    return required(row_.key, [&] { return file_.get_int(row_.section, row_.key); });
  }
  std::optional<double> real() const {
    if (!mandatory()) return file_.find_real(row_.section, row_.key);
    return required(row_.key, [&] { return file_.get_real(row_.section, row_.key); });
  }

 private:
  bool mandatory() const { return row_.mandatory_rank > 0; }
  const SettingsFile& file_;
  const ConfigRow& row_;
};

bool within_read_limits(const ConfigRow& row, double value) {
  if (row.read_above && !(std::isfinite(value) && value > *row.read_above)) return false;
  if (row.read_from && !(std::isfinite(value) && value >= *row.read_from)) return false;
  return true;
}

// An absent or unreadable optional setting takes its fallback.
void fall_back(const ConfigRow& row, Settings& s) {
  switch (row.fallback) {
    case Fallback::initial: break;
    case Fallback::email_user: member_of<std::string>(s, row) = s.email_user; break;
    case Fallback::security_for_port: member_of<std::string>(s, row) = security_for_port(s.email_port); break;
  }
}

void read_row(const ConfigRow& row, const SettingsFile& file, const CredentialVault& vault, Settings& s) {
  const RowReader in(file, row);
  // `translate` turns the stored text into the setting's, in place.
  const auto take_text = [&](auto translate) {
    std::optional<std::string> text = in.text();
    if (!text) return fall_back(row, s);
    translate(*text);
    member_of<std::string>(s, row).swap(*text);
  };
  switch (row.form) {
    case SettingForm::text: take_text([](std::string&) {}); break;
    // Only the exact lower-case words are translated.
    case SettingForm::instance:
      take_text([](std::string& text) {
        if (text == "none") text.clear();
      });
      break;
    case SettingForm::sending_order:
      take_text([](std::string& text) {
        if (text == "verizon") text = "Verizon";
      });
      break;
    case SettingForm::password:
      member_of<std::string>(s, row) = vault.reveal_password(in.text().value_or(""));
      break;
    case SettingForm::api_key: member_of<std::string>(s, row) = vault.reveal_api_key(in.text().value_or("")); break;
    case SettingForm::whole:
      if (const auto whole = in.whole()) member_of<long long>(s, row) = *whole;
      break;
    case SettingForm::upload_port:
      if (const auto port = in.whole()) member_of<std::optional<long long>>(s, row) = *port;
      break;
    case SettingForm::real:
      if (const auto real = in.real(); real && within_read_limits(row, *real)) member_of<double>(s, row) = *real;
      break;
    case SettingForm::threshold:
      if (const auto real = in.real()) member_of<double>(s, row) = rounded_threshold(*real);
      break;
  }
}

// What a save writes for one key; nothing leaves the text config.cfg holds.
using StoredValue = std::optional<std::string>;

// A stored credential that is protected but does not open with the vault's
// key: a save keeps it as it is.
bool kept_sealed(const SettingsFile& file, const ConfigRow& credential, const CredentialVault& vault) {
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
  for (const ConfigRow& row : config_rows()) {
    if (!is_credential(row)) continue;
    if (!member_of<std::string>(s, row).empty()) {
      new_secret = true;
    } else if (kept_sealed(file, row, vault)) {
      locked.push_back(row.key);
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
StoredValue stored_credential(const ConfigRow& row, const std::string& value, const SettingsFile& file,
                              const CredentialVault& vault) {
  if (!value.empty()) return vault.protect(value);
  if (kept_sealed(file, row, vault)) return std::nullopt;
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
using CredentialForm = std::function<StoredValue(const ConfigRow& row, const std::string& value)>;

StoredValue plain_credential(const ConfigRow&, const std::string& value) { return value; }

StoredValue stored_value(const ConfigRow& row, const Settings& s, const CredentialForm& credential) {
  switch (row.form) {
    case SettingForm::text:
    case SettingForm::sending_order: return member_of<std::string>(s, row);
    case SettingForm::instance: {
      const std::string& instance = member_of<std::string>(s, row);
      return instance.empty() ? "none" : instance;
    }
    case SettingForm::password:
    case SettingForm::api_key: return credential(row, member_of<std::string>(s, row));
    case SettingForm::whole: return std::to_string(member_of<long long>(s, row));
    case SettingForm::upload_port: {
      const auto& port = member_of<std::optional<long long>>(s, row);
      return port ? std::to_string(*port) : "";
    }
    case SettingForm::real: return stored_real(member_of<double>(s, row));
    case SettingForm::threshold: return stored_whole(member_of<double>(s, row));
  }
  return std::nullopt;
}

bool holds_initial_value(const ConfigRow& row, const Settings& s) {
  static const Settings initial;
  return std::visit([&](auto member) { return s.*member == initial.*member; }, row.member);
}

// Each saved setting with its plain stored form, in table order.
struct PlainSetting {
  const ConfigRow* row;
  StoredValue value;
};

std::vector<PlainSetting> plain_settings(const Settings& s) {
  std::vector<PlainSetting> all;
  for (const ConfigRow& row : config_rows()) {
    if (row.saved) all.push_back({&row, stored_value(row, s, plain_credential)});
  }
  return all;
}

using KeptSettings = std::set<std::string, std::less<>>;

// The settings a save leaves as config.cfg has them, by setting_name: those
// whose text there differs from the baseline's while the save does not
// change them itself.
KeptSettings hand_edits(const std::optional<ConfigBaseline>& baseline, const Settings& saved,
                        const SettingsFile& file) {
  KeptSettings kept;
  if (!baseline) return kept;
  const std::vector<PlainSetting> now = plain_settings(saved);
  const std::vector<PlainSetting> before = plain_settings(baseline->settings);
  for (std::size_t i = 0; i < now.size(); ++i) {
    const ConfigRow& row = *now[i].row;
    const std::string key = setting_name(row);
    const auto known = baseline->texts.find(key);
    const bool typed_in = known != baseline->texts.end() && file.find_text(row.section, row.key) != known->second;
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
    const std::string key = setting_name(*setting.row);
    after.texts[key] =
        kept.contains(key) ? before->texts.at(key) : written.find_text(setting.row->section, setting.row->key);
  }
  return after;
}

// Section1 is written whole; a [Korvane] setting only when it differs from
// its default or the file has it already, so a save adds nothing to a file
// that never used them.
bool written_now(const ConfigRow& row, const Settings& s, const SettingsFile& file) {
  return row.section == CLASSIC_SECTION || !holds_initial_value(row, s) || file.find_text(row.section, row.key);
}

}  // namespace

double rounded_threshold(double stored) {
  // std::nearbyint under the default rounding mode: halves go to the even neighbour.
  return std::nearbyint(stored);
}

double raised_threshold(double audio_threshold) { return audio_threshold < 1 ? 1 : audio_threshold; }

Settings read_settings(const SettingsFile& file, const CredentialVault& vault) {
  std::vector<const ConfigRow*> mandatory;
  for (const ConfigRow& row : config_rows()) {
    if (row.mandatory_rank > 0) mandatory.push_back(&row);
  }
  std::ranges::sort(mandatory, {}, &ConfigRow::mandatory_rank);
  Settings s;
  for (const ConfigRow* row : mandatory) read_row(*row, file, vault, s);
  for (const ConfigRow& row : config_rows()) {
    if (row.mandatory_rank == 0) read_row(row, file, vault, s);
  }
  return s;
}

std::vector<std::string> undecryptable_credentials(const SettingsFile& file, const CredentialVault& vault) {
  std::vector<std::string> lines;
  for (const ConfigRow& row : config_rows()) {
    if (is_credential(row) && kept_sealed(file, row, vault)) {
      lines.push_back(std::string(row.key) + " cannot be decrypted with config.key - keeping the stored value");
    }
  }
  return lines;
}

void SharedSettings::read_from(const SettingsFile& file, Settings read) {
  std::lock_guard hold(lock_);
  values_ = std::move(read);
  ConfigBaseline baseline{values_, {}};
  for (const PlainSetting& setting : plain_settings(values_)) {
    baseline.texts[setting_name(*setting.row)] = file.find_text(setting.row->section, setting.row->key);
  }
  baseline_ = std::move(baseline);
}

void write_config(SharedSettings& settings, const std::filesystem::path& config_path, CredentialVault& vault) {
  std::lock_guard hold(settings.lock_);
  SettingsFile file = SettingsFile::read_existing(config_path);
  if (!file.has_section(CLASSIC_SECTION)) {
    throw SettingsError(config_path.string() + " has no section " + std::string(CLASSIC_SECTION) +
                        "; a save never creates the file or the section");
  }
  const Settings& saved = settings.values_;
  make_key_when_needed(saved, file, config_path, vault);
  const KeptSettings kept = hand_edits(settings.baseline_, saved, file);
  const CredentialForm protect = [&](const ConfigRow& row, const std::string& value) {
    return stored_credential(row, value, file, vault);
  };
  for (const ConfigRow& row : config_rows()) {
    if (!row.saved || !written_now(row, saved, file) || kept.contains(setting_name(row))) continue;
    const StoredValue value = stored_value(row, saved, protect);
    if (!value) continue;
    if (!file.has_section(row.section)) file.add_section(row.section);
    file.set(row.section, row.key, *value);
  }
  file.write_atomically(config_path);
  if (settings.baseline_) settings.baseline_ = baseline_after(saved, file, settings.baseline_, kept);
}

}  // namespace korvane
