// config.cfg's settings, each written down once: its section and key, the
// Settings member it fills, how it is stored, whether it is mandatory, saved
// and edited by the settings page, and how that page shows it. Reading and
// saving config.cfg, the page exchange and the page's field list all walk
// this table. A setting's default is its member's initial value in Settings.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/config.hpp"

namespace korvane {

inline constexpr std::string_view CLASSIC_SECTION = "Section1";
// Korvane's own settings beyond the classic ones; a file without them keeps
// the behaviour it always had.
inline constexpr std::string_view KORVANE_SECTION = "Korvane";
// Where pages go beside e-mail, FTP and the paging service.
inline constexpr std::string_view CHANNELS_SECTION = "Channels";

// How a value is held in config.cfg and in the page's map.
enum class SettingForm {
  text,            // as stored
  whole,           // decimal whole number
  real,            // decimal; saved in the shortest form that reads back the same
  threshold,       // stored real rounded, halves to even; saved as a whole number
  upload_port,     // whole number; saved empty when the upload is off
  password,        // protected; also read as Base64 of UTF-8; the page edits Base64
  api_key,         // protected; also read as plain text; the page edits plain text
  instance,        // text; the word "none" is no value
  sending_order,   // text; at reading, the stored word "verizon" is "Verizon"
};

// What an optional setting takes when absent or unreadable.
enum class Fallback {
  initial,            // its member's initial value in Settings
  email_user,         // the value of email_user
  security_for_port,  // what email_port implies: 465 SSL, 25 none, else STARTTLS
};

using SettingMember = std::variant<std::string Settings::*, long long Settings::*, double Settings::*,
                                   std::optional<long long> Settings::*>;

enum class PageGroup { none, email, upload, paging_service, channels, mqtt, push, detection, gui };

struct PageChoice {
  std::string_view value;
  std::string_view label;
};

// How the settings page shows a setting; the check is one of the page's
// rules by name (gui/settings.js), bounded by lowest and highest where given.
struct PageField {
  PageGroup group = PageGroup::none;  // none: not on the page
  int place = 0;                      // within its group, from 1
  std::string_view label;
  std::string_view input = "text";  // text, email, password, number, check or select
  std::string_view check = "line";
  std::string_view hint;
  std::string_view placeholder;
  std::string_view unit;
  std::span<const PageChoice> choices;
  std::optional<double> lowest;
  std::optional<double> highest;
};

struct ConfigRow {
  std::string_view section;
  std::string_view key;
  SettingMember member;
  SettingForm form;
  Fallback fallback = Fallback::initial;
  // 0: optional. Mandatory keys, when several are missing, are named in the
  // order of these ranks (the classic reading order), not of the table.
  int mandatory_rank = 0;
  bool saved = true;   // keep_wav is read only
  bool edited = false;  // the settings page sends it back with every save
  // A real outside (lowest, ∞) or [lowest, ∞) reads as its default; none: any.
  std::optional<double> read_above;
  std::optional<double> read_from;
  PageField page{};
};

struct PageGroupTitle {
  PageGroup group;
  std::string_view title;
  std::string_view note;
  std::string_view test_channel = {};  // the page channel its "Send a test notice" tries; empty: none
};

// In the order a save sets them (new keys are appended so), Section1 first;
// the settings page's exchange reads its settings in this order too.
std::span<const ConfigRow> config_rows();
// The settings page's groups in page order.
std::span<const PageGroupTitle> page_groups();

// The row of `key` in `section`; none when the table has no such setting.
const ConfigRow* config_row(std::string_view section, std::string_view key);

// "{section}.{key}", the name of a setting across sections.
std::string setting_name(const ConfigRow& row);

}  // namespace korvane
