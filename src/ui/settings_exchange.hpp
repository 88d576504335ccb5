// The settings as the GUI's settings page exchanges them: the settings map
// sent to the page (config.cfg as stored, with the passwords and the API key
// in the forms the page edits) and the 26 settings a page sends back, with
// the GUI's certificate files of [Korvane] and the webhooks and MQTT of
// [Channels] when it sends them, read and converted as a whole before any of them is
// applied.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace korvane {

class CredentialVault;
class SettingsFile;
struct ConfigRow;

struct DeviceNames {
  std::vector<std::string> input;   // enumeration order
  std::vector<std::string> output;
};

// Every section of `config` with its own keys and stored text, in file
// order; in Section1 email_pwd and upload_ftp_password as the Base64 of the
// plain password and ozl_api_key as plain text, whatever form they are stored
// in (webhook_secret and mqtt_password of [Channels] as plain text too), then each of the 26 settings a page edits that
// the file does not hold yet with its value `in_use` (so that a page can send all of them back), then "Input Devices"
// and "Output Devices". [Korvane]'s gui_password is left out: no page edits it. Fails with Failure when there is no
// Section1.
nlohmann::ordered_json settings_map(const SettingsFile& config, const CredentialVault& vault, const Settings& in_use,
                                    const DeviceNames& devices);

// The settings page's fields, group by group in page order (a group with
// the page channel of its "Send a test notice" as "test"): each with its
// key and section, label, input type, the name of the page's check and its
// bounds, hint, placeholder, unit, choices ([value, label] pairs), its
// initial value in the form the map gives values, "encoding": "base64" for
// the passwords and "empty_word" where a stored word means an empty field.
nlohmann::ordered_json settings_page_fields();

// The settings a page may change. Built only from a map in which all 26 are
// present in Section1 and convert; tls_certificate and tls_key come from the
// map's "Korvane" member and the [Channels] settings from its "Channels"
// member when they hold them, and must convert too. A text that
// config.cfg could not hold (a line break, a "%" that is neither "%%" nor a
// reference) does not convert.
class EditedSettings {
 public:
  // `map` is the page's settings map; fails with Failure naming the first key
  // that is missing or does not convert.
  static EditedSettings read(const nlohmann::ordered_json& map);

  // Puts the 26 values (and the later sections' ones sent) into `settings`, every
  // other setting keeping its value, and returns the values they replaced:
  // applying those puts the settings back.
  EditedSettings apply_to(Settings& settings) const;

 private:
  EditedSettings() = default;
  Settings values_;
  std::vector<const ConfigRow*> later_sent_;  // the settings beyond Section1 the map held
};

}  // namespace korvane
