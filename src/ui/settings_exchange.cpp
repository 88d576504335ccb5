/*
 * Converts settings both ways between config.cfg, the settings in use and the JSON the settings
 * page exchanges. settings_map builds the page's map from the stored file, reveals credentials
 * through the vault and fills gaps from the settings in use; settings_page_fields describes the
 * fields from the config table. EditedSettings::read converts a returned map into a private
 * Settings without touching live ones, and apply_to then swaps those values in and returns the
 * replaced ones so the swap can be undone.
 */
#include "ui/settings_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base64.hpp"
#include "core/config_table.hpp"
#include "core/credentials.hpp"
#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/settings_file.hpp"
#include "core/text_lines.hpp"
#include "ui/exchanged_value.hpp"

namespace korvane {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view SECTION = CLASSIC_SECTION;

// The settings of `section` a page edits, in table order: the first that
// fails names the call's failure.
std::vector<std::reference_wrapper<const ConfigRow>> edited_rows(std::string_view section) {
  std::vector<std::reference_wrapper<const ConfigRow>> rows;
  for (const ConfigRow& row : config_rows()) {
    if (row.edited && row.section == section) rows.emplace_back(row);
  }
  return rows;
}

// The sections after Section1 that hold settings a page edits, in table
// order.
std::vector<std::string_view> later_sections() {
  std::vector<std::string_view> sections;
  for (const ConfigRow& row : config_rows()) {
    // A section is added only at its first edited row, so each appears once, in the order of its
    // first row in the table.
    if (row.edited && row.section != SECTION && std::ranges::find(sections, row.section) == sections.end())
      sections.push_back(row.section);
  }
  return sections;
}

// Credentials no page edits (the GUI password) stay out of the map.
bool is_hidden_credential(std::string_view section, std::string_view key) {
  const ConfigRow* row = config_row(section, key);
  return row && !row->edited && (row->form == SettingForm::password || row->form == SettingForm::api_key);
}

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
  // fits_one_line decides what config.cfg can hold; a value that fails it throws here, because it
  // would not be stored in a form that reads back the same.
  if (!fits_one_line(*text)) {
    throw Unconvertible(key, value, "a text config.cfg can hold (no line break, no \"%\" but \"%%\")");
  }
  return *text;
}

long long whole_number(std::string_view key, const ordered_json& value) {
  // 2^63: cutting a real at or past it toward zero leaves long long's range.
  constexpr double PAST_LARGEST = 9223372036854775808.0;
  // Signed integers pass as they are; unsigned ones pass only up to the long long maximum, so 2^63
  // itself fails instead of wrapping negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
  if (value.is_number_unsigned() && value.get<unsigned long long>() <= std::numeric_limits<long long>::max()) {
    return static_cast<long long>(value.get<unsigned long long>());
  }
  if (value.is_number_float()) {
    // Reals are cut toward zero: 3.9 gives 3 and -3.9 gives -3. NaN fails both comparisons, and
    // infinities and 1e19 fall outside, so all of them reach the throw below.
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
  // Carriage return and line feed are refused; unlike stored_text, no percent-sign check is made
  // here.
  if (!text || text->find_first_of("\r\n") != std::string::npos) throw Unconvertible(key, value, "an API key");
  return *text;
}

std::string password(std::string_view key, const ordered_json& value) {
  // Only a JSON string is decoded. A number, text that does not decode, or decoded bytes that are
  // not UTF-8 all fail with the same message.
  const std::optional<std::string> plain =
      value.is_string() ? base64_decode(value.get<std::string>()) : std::nullopt;
  if (!plain || !is_utf8(*plain)) throw Unconvertible(key, value, "the Base64 form of a UTF-8 password");
  return *plain;
}

std::optional<long long> upload_port(std::string_view key, const ordered_json& value) {
  const std::string text = stored_text(key, value);
  // Empty text, or text of only spaces and tabs, switches the upload off (no value); the text
  // passes stored_text first, so a line break fails here too.
  if (text.find_first_not_of(" \t") == std::string::npos) return std::nullopt;
  if (const auto port = read_whole(text)) return *port;
  throw Unconvertible(key, value, "a whole number, or empty to switch the upload off");
}

void convert_into(Settings& settings, const ConfigRow& row, const ordered_json& value) {
  const std::string_view key = row.key;
  std::visit(
      [&](auto member) {
        using Value = std::remove_reference_t<decltype(settings.*member)>;
        // The member's type picks the branch at compile time; among string members, the row's form
        // picks password, API key or plain text at run time.
        if constexpr (std::is_same_v<Value, long long>) {
          settings.*member = whole_number(key, value);
        } else if constexpr (std::is_same_v<Value, double>) {
          settings.*member = real_number(key, value);
        } else if constexpr (std::is_same_v<Value, std::optional<long long>>) {
          settings.*member = upload_port(key, value);
        } else if (row.form == SettingForm::password) {
          settings.*member = password(key, value);
        } else if (row.form == SettingForm::api_key) {
          settings.*member = api_key(key, value);
        } else {
          // Taken as sent: only start-up turns "verizon" into "Verizon".
          std::string text = stored_text(key, value);
          // The page shows an empty instance as "none" (see page_form), so a "none" coming back is
          // stored as empty and the value survives the round trip.
          if (row.form == SettingForm::instance && text == "none") text.clear();
          settings.*member = std::move(text);
        }
      },
      row.member);
}

// The value of a credential as the page edits it.
std::string stored_page_form(std::string_view section, std::string_view key, const std::string& stored,
                             const CredentialVault& vault) {
  const ConfigRow* row = config_row(section, key);
  // The vault turns the stored form into the plain value. The API key goes to the page as plain
  // text and a password as the Base64 of its plain form; any other key is passed on as stored.
  if (row && row->form == SettingForm::api_key) return vault.reveal_api_key(stored);
  if (row && row->form == SettingForm::password) return base64_encode(vault.reveal_password(stored));
  return stored;
}

// A value in use as the page gets it: as config.cfg would store it, with the
// passwords in Base64.
std::string page_form(const Settings& settings, const ConfigRow& row) {
  return std::visit(
      [&](auto member) -> std::string {
        const auto& value = settings.*member;
        using Value = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, long long>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<Value, double>) {
          return format_real(value);
        } else if constexpr (std::is_same_v<Value, std::optional<long long>>) {
          // An absent upload port becomes empty text, which upload_port reads back as no value.
          return value ? std::to_string(*value) : "";
        } else if (row.form == SettingForm::password) {
          return base64_encode(value);
        } else if (row.form == SettingForm::instance && value.empty()) {
          return "none";
        } else {
          return value;
        }
      },
      row.member);
}

}  // namespace

ordered_json settings_map(const SettingsFile& config, const CredentialVault& vault, const Settings& in_use,
                          const DeviceNames& devices) {
  // A file without Section1 fails before any map is built.
  if (!config.has_section(SECTION)) throw Failure("config.cfg has no section " + std::string(SECTION));
  ordered_json map = ordered_json::object();
  for (const SettingsSection& section : config.raw_view()) {
    // Each stored section becomes an object of its keys in file order, with hidden credentials
    // left out.
    ordered_json& members = map[section.name] = ordered_json::object();
    for (const auto& [key, stored] : section.entries) {
      if (!is_hidden_credential(section.name, key)) members[key] = stored_page_form(section.name, key, stored, vault);
    }
  }
  ordered_json& section = map[SECTION];
  for (const ConfigRow& row : edited_rows(SECTION)) {
    // Only keys the file lacks are filled from the settings in use, so a stored value wins over
    // the live one and the page can send every edited setting back.
    if (!section.contains(row.key)) section[row.key] = page_form(in_use, row);
  }
  // Set after the stored keys, so a stored key with either of these names is replaced by the
  // current device lists.
  section["Input Devices"] = devices.input;
  section["Output Devices"] = devices.output;
  return map;
}

ordered_json settings_page_fields() {
  // A default-built Settings, made once, gives each field's initial value in the same form that
  // page_form gives the map.
  static const Settings initial;
  ordered_json groups = ordered_json::array();
  for (const PageGroupTitle& group : page_groups()) {
    std::vector<const ConfigRow*> rows;
    for (const ConfigRow& row : config_rows()) {
      if (row.page.group == group.group) rows.push_back(&row);
    }
    // Fields inside a group are ordered by their page place, not by table order.
    std::ranges::sort(rows, {}, [](const ConfigRow* row) { return row->page.place; });
    ordered_json fields = ordered_json::array();
    for (const ConfigRow* row : rows) {
      const PageField& page = row->page;
      ordered_json field = {{"key", row->key},   {"section", row->section}, {"label", page.label},
                            {"type", page.input}, {"check", page.check},     {"initial", page_form(initial, *row)}};
      if (row->form == SettingForm::password) field["encoding"] = "base64";
      if (row->form == SettingForm::instance) field["empty_word"] = "none";
      if (!page.hint.empty()) field["hint"] = page.hint;
      if (!page.placeholder.empty()) field["placeholder"] = page.placeholder;
      if (!page.unit.empty()) field["unit"] = page.unit;
      if (!page.choices.empty()) {
        field["choices"] = ordered_json::array();
        for (const PageChoice& choice : page.choices) field["choices"].push_back({choice.value, choice.label});
      }
      if (page.lowest) field["lowest"] = *page.lowest;
      if (page.highest) field["highest"] = *page.highest;
      fields.push_back(std::move(field));
    }
    ordered_json entry = {{"title", group.title}, {"fields", std::move(fields)}};
    if (!group.note.empty()) entry["note"] = group.note;
    if (!group.test_channel.empty()) entry["test"] = group.test_channel;
    groups.push_back(std::move(entry));
  }
  return groups;
}

EditedSettings EditedSettings::read(const ordered_json& map) {
  // The whole map is checked and converted before anything is applied: conversions go only into
  // the new object's private Settings, so any failure leaves the live settings untouched.
  if (!map.is_object() || !map.contains(SECTION) || !map.at(SECTION).is_object()) {
    throw Failure("the settings have no " + std::string(SECTION) + "; nothing was changed");
  }
  const ordered_json& section = map.at(SECTION);
  EditedSettings edited;
  for (const ConfigRow& row : edited_rows(SECTION)) {
    const auto value = section.find(row.key);
    // Section1 must carry every edited row: one missing key fails the whole read, unlike the later
    // sections below.
    if (value == section.end()) {
      throw Failure("the settings have no " + std::string(row.key) + "; nothing was changed");
    }
    convert_into(edited.values_, row, *value);
  }
  // Older pages send no [Korvane] or [Channels] settings: those left out
  // keep their values.
  for (const std::string_view name : later_sections()) {
    const auto later = map.find(name);
    if (later == map.end()) continue;
    if (!later->is_object())
      throw Failure("the settings' " + std::string(name) + " is not a section; nothing was changed");
    for (const ConfigRow& row : edited_rows(name)) {
      const auto value = later->find(row.key);
      // An absent key in a later section is skipped and not recorded, so apply_to leaves that
      // setting as it is.
      if (value == later->end()) continue;
      convert_into(edited.values_, row, *value);
      edited.later_sent_.push_back(&row);
    }
  }
  return edited;
}

EditedSettings EditedSettings::apply_to(Settings& settings) const {
  EditedSettings replaced;
  // Each setting is moved out into replaced before the new value is copied in, so replaced holds
  // exactly the old values of the same rows.
  const auto apply = [&](const ConfigRow& row) {
    std::visit(
        [&](auto member) {
          replaced.values_.*member = std::move(settings.*member);
          settings.*member = values_.*member;
        },
        row.member);
  };
  for (const ConfigRow& row : edited_rows(SECTION)) apply(row);
  for (const ConfigRow* row : later_sent_) apply(*row);
  // Copying the list of later rows makes applying the returned object touch the same settings,
  // which restores them.
  replaced.later_sent_ = later_sent_;
  return replaced;
}

}  // namespace korvane
