#include "ui/settings_exchange.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base64.hpp"
#include "core/credentials.hpp"
#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/settings_file.hpp"
#include "core/text_lines.hpp"
#include "ui/exchanged_value.hpp"

namespace korvane {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view SECTION = "Section1";
constexpr std::string_view KORVANE_SECTION = "Korvane";

// How a page's value becomes a setting.
enum class Conversion {
  text,      // the value's text form
  api_key,   // the same; stored protected, so only a line break is refused
  whole,     // a number cut toward zero, or a text holding a whole number
  number,    // a number, or a text holding a decimal number
  password,  // Base64 of UTF-8
  port,      // upload_ftp_port: a whole number, or empty for no upload
  instance,  // text; "none" is no instance id
};

using Field = std::variant<std::string Settings::*, long long Settings::*, double Settings::*,
                           std::optional<long long> Settings::*>;

struct EditableSetting {
  std::string_view key;
  Conversion conversion;
  Field field;
};

// In the order they are read: the first that fails names the call's failure.
const EditableSetting EDITABLE[] = {
    {"ozl_api_key", Conversion::api_key, &Settings::ozl_api_key},
    {"email_user", Conversion::text, &Settings::email_user},
    {"email_from", Conversion::text, &Settings::email_from},
    {"email_pwd", Conversion::password, &Settings::email_pwd},
    {"email_server", Conversion::text, &Settings::email_server},
    {"email_port", Conversion::whole, &Settings::email_port},
    {"email_security", Conversion::text, &Settings::email_security},
    {"email_authentication", Conversion::whole, &Settings::email_authentication},
    {"tone_offset", Conversion::number, &Settings::tone_offset},
    {"email_priority", Conversion::text, &Settings::email_priority},
    {"mp3_bitrate", Conversion::text, &Settings::mp3_bitrate},
    {"bcc", Conversion::whole, &Settings::bcc},
    {"copy_from_email", Conversion::whole, &Settings::copy_from_email},
    {"update_interval", Conversion::number, &Settings::update_interval},
    {"audio_channel", Conversion::text, &Settings::audio_channel},
    {"start_headless", Conversion::whole, &Settings::start_headless},
    {"allow_remote_access", Conversion::whole, &Settings::allow_remote_access},
    {"gui_remote_access_port", Conversion::whole, &Settings::gui_remote_access_port},
    // Taken as sent: only start-up turns "verizon" into "Verizon".
    {"email_send_sequential", Conversion::text, &Settings::email_send_sequential},
    {"upload_ftp_server", Conversion::text, &Settings::upload_ftp_server},
    {"upload_ftp_port", Conversion::port, &Settings::upload_ftp_port},
    {"upload_ftp_username", Conversion::text, &Settings::upload_ftp_username},
    {"upload_ftp_password", Conversion::password, &Settings::upload_ftp_password},
    {"upload_ftp_remote_path", Conversion::text, &Settings::upload_ftp_remote_path},
    {"upload_file_prefix", Conversion::text, &Settings::upload_file_prefix},
    {"instance_id", Conversion::instance, &Settings::instance_id},
};

// [Korvane] settings a page may change, in the map's "Korvane" member; a map
// without one of them leaves that setting as it is, as older pages send none.
const EditableSetting EDITABLE_KORVANE[] = {
    {"tls_certificate", Conversion::text, &Settings::tls_certificate},
    {"tls_key", Conversion::text, &Settings::tls_key},
};

class Unconvertible : public Failure {
 public:
  Unconvertible(std::string_view key, const ordered_json& value, std::string_view wanted)
      : Failure(std::string(key) + " " + shown_value(json_text(value)) +
                " is not " + std::string(wanted) + "; nothing was changed") {}
};

// The text form of a value stored as text: it must come back from config.cfg
// as it went in.
std::string stored_text(std::string_view key, const ordered_json& value) {
  const std::optional<std::string> text = exchanged_text(value);
  if (!text) throw Unconvertible(key, value, "a text or a number");
  if (!fits_one_line(*text)) {
    throw Unconvertible(key, value, "a text config.cfg can hold (no line break, no \"%\" but \"%%\")");
  }
  return *text;
}

long long whole_number(std::string_view key, const ordered_json& value) {
  // 2^63: cutting a real at or past it toward zero leaves long long's range.
  constexpr double PAST_LARGEST = 9223372036854775808.0;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
  if (value.is_number_unsigned() && value.get<unsigned long long>() <= std::numeric_limits<long long>::max()) {
    return static_cast<long long>(value.get<unsigned long long>());
  }
  if (value.is_number_float()) {
    const double cut = std::trunc(value.get<double>());
    if (cut < PAST_LARGEST && cut >= -PAST_LARGEST) return static_cast<long long>(cut);
  }
  if (value.is_string()) {
    if (const auto whole = read_whole(value.get<std::string>())) return *whole;
  }
  throw Unconvertible(key, value, "a whole number");
}

double real_number(std::string_view key, const ordered_json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto number = read_decimal(value.get<std::string>())) return *number;
  }
  throw Unconvertible(key, value, "a number");
}

std::string api_key(std::string_view key, const ordered_json& value) {
  const std::optional<std::string> text = exchanged_text(value);
  if (!text || text->find_first_of("\r\n") != std::string::npos) throw Unconvertible(key, value, "an API key");
  return *text;
}

std::string password(std::string_view key, const ordered_json& value) {
  const std::optional<std::string> plain =
      value.is_string() ? base64_decode(value.get<std::string>()) : std::nullopt;
  if (!plain || !is_utf8(*plain)) throw Unconvertible(key, value, "the Base64 form of a UTF-8 password");
  return *plain;
}

std::optional<long long> upload_port(std::string_view key, const ordered_json& value) {
  const std::string text = stored_text(key, value);
  if (text.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  if (const auto port = read_whole(text)) return *port;
  throw Unconvertible(key, value, "a whole number, or empty to switch the upload off");
}

void convert_into(Settings& settings, const EditableSetting& setting, const ordered_json& value) {
  const std::string_view key = setting.key;
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(settings.*member)>;
        if constexpr (std::is_same_v<Value, long long>) {
          settings.*member = whole_number(key, value);
        } else if constexpr (std::is_same_v<Value, double>) {
          settings.*member = real_number(key, value);
        } else if constexpr (std::is_same_v<Value, std::optional<long long>>) {
          settings.*member = upload_port(key, value);
        } else if (setting.conversion == Conversion::password) {
          settings.*member = password(key, value);
        } else if (setting.conversion == Conversion::api_key) {
          settings.*member = api_key(key, value);
        } else {
          std::string text = stored_text(key, value);
          if (setting.conversion == Conversion::instance && text == "none") text.clear();
          settings.*member = std::move(text);
        }
      },
      setting.field);
}

// The value of a credential as the page edits it.
std::string stored_page_form(std::string_view key, const std::string& stored, const CredentialVault& vault) {
  if (key == "ozl_api_key") return vault.reveal_api_key(stored);
  if (key == "email_pwd" || key == "upload_ftp_password") return base64_encode(vault.reveal_password(stored));
  return stored;
}

// A value in use as the page gets it: as config.cfg would store it, with the
// passwords in Base64.
std::string page_form(const Settings& settings, const EditableSetting& setting) {
  return std::visit(
      [&](auto member) -> std::string {
        const auto& value = settings.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, long long>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<Value, double>) {
          return format_real(value);
        } else if constexpr (std::is_same_v<Value, std::optional<long long>>) {
          return value ? std::to_string(*value) : "";
        } else if (setting.conversion == Conversion::password) {
          return base64_encode(value);
        } else if (setting.conversion == Conversion::instance && value.empty()) {
          return "none";
        } else {
          return value;
        }
      },
      setting.field);
}

}  // namespace

ordered_json settings_map(const SettingsFile& config, const CredentialVault& vault, const Settings& in_use,
                          const DeviceNames& devices) {
  if (!config.has_section(SECTION)) throw Failure("config.cfg has no section " + std::string(SECTION));
  ordered_json map = ordered_json::object();
  for (const SettingsSection& section : config.raw_view()) {
    ordered_json& members = map[section.name] = ordered_json::object();
    for (const auto& [key, stored] : section.entries) {
      if (section.name == SECTION) {
        members[key] = stored_page_form(key, stored, vault);
      } else if (!(section.name == KORVANE_SECTION && key == "gui_password")) {
        members[key] = stored;
      }
    }
  }
  ordered_json& section = map[SECTION];
  for (const EditableSetting& setting : EDITABLE) {
    if (!section.contains(setting.key)) section[setting.key] = page_form(in_use, setting);
  }
  section["Input Devices"] = devices.input;
  section["Output Devices"] = devices.output;
  return map;
}

EditedSettings EditedSettings::read(const ordered_json& map) {
  if (!map.is_object() || !map.contains(SECTION) || !map.at(SECTION).is_object()) {
    throw Failure("the settings have no " + std::string(SECTION) + "; nothing was changed");
  }
  const ordered_json& section = map.at(SECTION);
  EditedSettings edited;
  for (const EditableSetting& setting : EDITABLE) {
    const auto value = section.find(setting.key);
    if (value == section.end()) {
      throw Failure("the settings have no " + std::string(setting.key) + "; nothing was changed");
    }
    convert_into(edited.values_, setting, *value);
  }
  const auto korvane = map.find(KORVANE_SECTION);
  if (korvane != map.end() && !korvane->is_object()) {
    throw Failure("the settings' " + std::string(KORVANE_SECTION) + " is not a section; nothing was changed");
  }
  for (std::size_t index = 0; korvane != map.end() && index < std::size(EDITABLE_KORVANE); ++index) {
    const auto value = korvane->find(EDITABLE_KORVANE[index].key);
    if (value == korvane->end()) continue;
    convert_into(edited.values_, EDITABLE_KORVANE[index], *value);
    edited.korvane_sent_.push_back(index);
  }
  return edited;
}

EditedSettings EditedSettings::apply_to(Settings& settings) const {
  EditedSettings replaced;
  const auto apply = [&](const EditableSetting& setting) {
    std::visit(
        [&](auto member) {
          replaced.values_.*member = std::move(settings.*member);
          settings.*member = values_.*member;
        },
        setting.field);
  };
  for (const EditableSetting& setting : EDITABLE) apply(setting);
  for (const std::size_t index : korvane_sent_) apply(EDITABLE_KORVANE[index]);
  replaced.korvane_sent_ = korvane_sent_;
  return replaced;
}

}  // namespace korvane
