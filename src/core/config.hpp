// config.cfg: the Settings record read at start-up from section Section1,
// the settings lock that guards it, and write_config, which saves it back.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/credentials.hpp"

namespace korvane {

class SettingsFile;

inline constexpr double DEFAULT_OUTBOX_HOURS = 24;

// Where the push services are, unless config.cfg names a server of its own.
inline constexpr const char* PUSHOVER_URL = "https://api.pushover.net";
inline constexpr const char* NTFY_URL = "https://ntfy.sh";
inline constexpr const char* TELEGRAM_URL = "https://api.telegram.org";

struct Settings {
  std::string ozl_api_key;
  std::string email_user;
  std::string email_from;
  std::string email_pwd;
  std::string email_server;
  long long email_port = 587;
  std::string email_security = "STARTTLS";
  std::string upload_ftp_server;
  std::optional<long long> upload_ftp_port = 21;  // none: the upload is switched off
  std::string upload_ftp_username;
  std::string upload_ftp_password;
  std::string upload_ftp_remote_path;
  std::string upload_file_prefix;
  double tone_offset = 0;
  std::string mp3_bitrate;
  long long bcc = 0;
  long long copy_from_email = 0;
  std::string email_priority = "3";
  double update_interval = 60;  // minutes
  std::string audio_channel = "mono";
  long long email_authentication = 1;
  long long keep_wav = 0;
  long long start_headless = 0;
  long long allow_remote_access = 0;
  long long gui_remote_access_port = 8080;
  std::string instance_id;
  std::string email_send_sequential = "none";
  long long input_device_index = 0;
  long long output_device_index = 0;
  double audio_threshold = 0;  // whole number held as a real
  // [Korvane]
  long long serve_gui = 0;    // 1: the GUI server runs without a display too
  std::string gui_password;   // what other machines log in with; stored protected
  double silent_minutes = 0;  // input alarm after this long without audio; 0: off
  double stuck_minutes = 0;   // input alarm after this long of audio without a pause; 0: off
  std::string health_emails;  // who gets the input alarms by mail; empty: nobody
  // "sensitive": the tone sets' own frequencies against the noise
  // (detect/known_tones.hpp); anything else: the loudest frequency.
  std::string detector = "standard";
  double outbox_hours = DEFAULT_OUTBOX_HOURS;  // a failed notice waits in ./outbox this long; 0: no outbox
  std::string tls_certificate;  // PEM file the GUI serves with remote access; empty: one made in the working folder
  std::string tls_key;          // PEM file of its private key
  // [Channels]
  std::string webhook_urls;    // comma-separated; where every page is POSTed unless its tone set names its own
  std::string webhook_secret;  // the key webhook requests are signed with; stored protected
  std::string mqtt_url;        // mqtt://user@broker:1883 or mqtts://…; empty: no MQTT
  std::string mqtt_password;   // the broker login's; stored protected
  std::string mqtt_topic_prefix = "korvane/{instance_id}";
  std::string mqtt_discovery_prefix = "homeassistant";  // Home Assistant's; empty: no discovery
  double mqtt_sensor_seconds = 60;                      // how long a tone set's sensor stays on after its page
  // The push services; each is set up once its credentials are given.
  std::string pushover_token;                // the application's API token; stored protected
  std::string pushover_user;                 // the user or group key; stored protected
  long long pushover_priority = 1;           // -2 to 2
  long long pushover_retry_seconds = 60;     // with priority 2
  long long pushover_expire_seconds = 3600;  // with priority 2
  std::string pushover_url = PUSHOVER_URL;
  std::string ntfy_topic;       // stored protected: on a public server it is the password
  std::string ntfy_token;       // an access token; stored protected
  long long ntfy_priority = 4;  // 1 to 5
  std::string ntfy_url = NTFY_URL;
  std::string telegram_bot_token;  // stored protected
  std::string telegram_chat_id;
  std::string telegram_url = TELEGRAM_URL;
  std::string discord_webhook_url;  // stored protected: its path is the token

  bool operator==(const Settings&) const = default;
};

// audio_threshold as read: the stored real rounded, halves to even.
double rounded_threshold(double stored);
// The start-up rule: a threshold below 1 becomes 1.
double raised_threshold(double audio_threshold);

// Reads Section1 key by key in table order. Optional keys fall back to their
// defaults silently; the first mandatory key that is missing or unreadable
// fails with SettingsError naming the key. A credential protected under
// another key reads as empty (see undecryptable_credentials).
Settings read_settings(const SettingsFile& file, const CredentialVault& vault);

// One line "{key} cannot be decrypted with config.key - keeping the stored
// value" per credential of Section1 that does not open with the vault's key,
// in table order: start-up logs them once. write_config keeps those values
// as stored until a new one is entered.
std::vector<std::string> undecryptable_credentials(const SettingsFile& file, const CredentialVault& vault);

// What Korvane last read from or wrote to config.cfg: the Settings, and the
// text each of their keys had in the file then (none: absent), so that a
// save tells a value typed into the file since from one it changes itself.
struct ConfigBaseline {
  Settings settings;
  std::map<std::string, std::optional<std::string>, std::less<>> texts;  // by "{section}.{key}"
};

// The Settings record with its lock; change it only through `change`.
class SharedSettings {
 public:
  explicit SharedSettings(Settings initial = {}) : values_(std::move(initial)) {}

  // The Settings `read` from `file` (read_settings), which later saves
  // compare config.cfg with. Without it a save writes every setting.
  void read_from(const SettingsFile& file, Settings read);

  Settings copy() const {
    std::lock_guard hold(lock_);
    return values_;
  }
  template <class Change>
  void change(Change&& apply) {
    std::lock_guard hold(lock_);
    apply(values_);
  }

 private:
  friend void write_config(SharedSettings&, const std::filesystem::path&, CredentialVault&);
  mutable std::mutex lock_;
  Settings values_;
  std::optional<ConfigBaseline> baseline_;
};

// Saves the Settings into `config_path` (normally ./config.cfg; through it
// to its target when it is a symbolic link), keeping its other sections and
// keys. A setting whose text in the file was changed (by hand) since Korvane
// read or last wrote the file is left as the file has it, unless this save
// changes that setting itself (see SharedSettings::read_from).
// Credentials: a non-empty one is saved protected, making the key file
// at the first one; an empty one is saved empty, except that a stored value
// that does not open with the key is kept as it is. A threshold past the
// range of a whole number is saved at the end of the range; a real with no
// readable form (NaN, infinity) leaves the stored text. Fails (and leaves the
// file unchanged) when the file is missing or unreadable (a Failure naming
// the path and the reason), the dialect refuses it, it has no Section1, a
// value is refused, a key must be made while config.cfg holds values
// protected by another key (KeyFileError), or the write fails.
void write_config(SharedSettings& settings, const std::filesystem::path& config_path, CredentialVault& vault);

}  // namespace korvane
