/*
 * Holds the fixed table that ties each config.cfg key to its section, the Settings member it
 * fills, how its text is read and saved, its read rank and limits, its fallback, and how the GUI
 * settings page presents it. Callers reach the table through config_rows, look up one row by
 * section and key with config_row, and name a row with setting_name; page_groups lists the page's
 * group headings. The arrays have static storage, so pointers to rows stay valid for the whole
 * run, which config.cpp relies on when it keeps ConfigRow pointers while reading and saving.
 */
#include "core/config_table.hpp"

#include <algorithm>

namespace korvane {

namespace {

// Short names for the three sections so each row fits; rows in SECTION are written whole on every
// save (written_now in config.cpp), while OWN and CHANNELS rows are written only when they differ
// from their defaults or the file already has them.
constexpr std::string_view SECTION = CLASSIC_SECTION;
constexpr std::string_view OWN = KORVANE_SECTION;
// All seven CHANNELS rows are edited on the page; their secrets (webhook_secret, mqtt_password)
// use form api_key, which reading passes through the vault and saving protects.
constexpr std::string_view CHANNELS = CHANNELS_SECTION;

// Each first text is the value the Settings member holds and config.cfg stores; email_security's
// default "STARTTLS" is among them, and when the key is absent the fallback picks "SSL" for port
// 465, "none" for 25 and "STARTTLS" otherwise, all three listed here.
constexpr PageChoice SECURITY_CHOICES[] = {
    {"STARTTLS", "STARTTLS"}, {"SSL", "SSL (TLS from the start)"}, {"none", "none"}};
// email_priority is read as plain text, so its default "3" matches the value here exactly, while a
// stored "03" would read back unchanged and equal none of these.
constexpr PageChoice PRIORITY_CHOICES[] = {
    {"1", "1 (highest)"}, {"2", "2"}, {"3", "3 (normal)"}, {"4", "4"}, {"5", "5 (lowest)"}};
// Reading config.cfg turns exactly "verizon" into "Verizon", so a file written in lower case still
// equals this choice; the default "none" is the first entry.
constexpr PageChoice SENDING_CHOICES[] = {
    {"none", "no, one e-mail to all"}, {"Verizon", "to text-message gateways only"}, {"all", "to every recipient"}};
// audio_channel defaults to "mono"; its row is read as plain text, so a value outside these three
// is kept as it stands.
constexpr PageChoice CHANNEL_CHOICES[] = {
    {"mono", "mono"}, {"left", "left of a stereo input"}, {"right", "right of a stereo input"}};

// Rows name only what differs from a member's default; GCC warns of every
// designated initializer that leaves a defaulted member out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using enum SettingForm;
using enum PageGroup;

// Every row names its section, key, member and form; designated initializers leave the rest at the
// ConfigRow defaults. Five rows have a mandatory_rank, and read_settings reads them in rank order
// 1 to 5 (tone_offset, mp3_bitrate, input_device_index, output_device_index, audio_threshold)
// before the rest in table order, so the first failure reported is the lowest rank. Fallbacks need
// an earlier row: email_user precedes email_from and email_port precedes email_security, so with
// port 465 and no email_security the setting becomes "SSL". read_above = 0 leaves the default for
// 0, negatives and infinity; read_from = 0 accepts 0. keep_wav is read but never saved.
const ConfigRow ROWS[] = {
    {.section = SECTION, .key = "audio_threshold", .member = &Settings::audio_threshold, .form = threshold,
     .mandatory_rank = 5},
    {.section = SECTION, .key = "input_device_index", .member = &Settings::input_device_index, .form = whole,
     .mandatory_rank = 3},
    {.section = SECTION, .key = "output_device_index", .member = &Settings::output_device_index, .form = whole,
     .mandatory_rank = 4},
    {.section = SECTION, .key = "ozl_api_key", .member = &Settings::ozl_api_key, .form = api_key, .edited = true,
     .page = {.group = paging_service, .place = 1, .label = "API key", .input = "password",
              .hint = "Empty: no paging service. With a key, the service supplies the tone sets"}},
    {.section = SECTION, .key = "email_user", .member = &Settings::email_user, .form = text, .edited = true,
     .page = {.group = email, .place = 5, .label = "User name", .hint = "Also the sender of the envelope"}},
    {.section = SECTION, .key = "email_from", .member = &Settings::email_from, .form = text,
     .fallback = Fallback::email_user, .edited = true,
     .page = {.group = email, .place = 7, .label = "From address", .input = "email", .check = "optional address",
              .hint = "Empty: the user name"}},
    {.section = SECTION, .key = "email_pwd", .member = &Settings::email_pwd, .form = password, .edited = true,
     .page = {.group = email, .place = 6, .label = "Password", .input = "password"}},
    {.section = SECTION, .key = "email_server", .member = &Settings::email_server, .form = text, .edited = true,
     .page = {.group = email, .place = 1, .label = "Mail server", .check = "host",
              .placeholder = "smtp.example.org"}},
    {.section = SECTION, .key = "email_port", .member = &Settings::email_port, .form = whole, .edited = true,
     .page = {.group = email, .place = 2, .label = "Port", .input = "number", .check = "port",
              .hint = "587 with STARTTLS, 465 with SSL, 25 without encryption"}},
    {.section = SECTION, .key = "email_security", .member = &Settings::email_security, .form = text,
     .fallback = Fallback::security_for_port, .edited = true,
     .page = {.group = email, .place = 3, .label = "Encryption", .input = "select", .check = "choice",
              .choices = SECURITY_CHOICES}},
    {.section = SECTION, .key = "email_authentication", .member = &Settings::email_authentication, .form = whole,
     .edited = true,
     .page = {.group = email, .place = 4, .label = "Log in to the mail server", .input = "check", .check = "none"}},
    {.section = SECTION, .key = "tone_offset", .member = &Settings::tone_offset, .form = real, .mandatory_rank = 1,
     .edited = true,
     .page = {.group = detection, .place = 1, .label = "Frequency correction", .input = "number", .check = "within",
              .hint = "Every measured frequency is multiplied by 1 + this; 0 for a receiver that is spot on",
              .lowest = -0.5, .highest = 0.5}},
    {.section = SECTION, .key = "email_priority", .member = &Settings::email_priority, .form = text, .edited = true,
     .page = {.group = email, .place = 8, .label = "Priority", .input = "select", .choices = PRIORITY_CHOICES}},
    {.section = SECTION, .key = "mp3_bitrate", .member = &Settings::mp3_bitrate, .form = text, .mandatory_rank = 2,
     .edited = true,
     .page = {.group = detection, .place = 3, .label = "MP3 bit rate", .check = "bit rate", .placeholder = "32k"}},
    {.section = SECTION,
     .key = "bcc",
     .member = &Settings::bcc,
     .form = whole,
     .edited = true,
     .page =
         {.group = email, .place = 9, .label = "Send recipients as blind copies", .input = "check", .check = "none"}},
    {.section = SECTION,
     .key = "copy_from_email",
     .member = &Settings::copy_from_email,
     .form = whole,
     .edited = true,
     .page =
         {.group = email, .place = 10, .label = "Send a copy to the From address", .input = "check", .check = "none"}},
    {.section = SECTION,
     .key = "update_interval",
     .member = &Settings::update_interval,
     .form = real,
     .edited = true,
     .page = {.group = paging_service,
              .place = 2,
              .label = "Tone set refresh every",
              .input = "number",
              .check = "minutes",
              .unit = "minutes"}},
    {.section = SECTION,
     .key = "audio_channel",
     .member = &Settings::audio_channel,
     .form = text,
     .edited = true,
     .page = {.group = detection, .place = 2, .label = "Channel", .input = "select", .choices = CHANNEL_CHOICES}},
    {.section = SECTION,
     .key = "start_headless",
     .member = &Settings::start_headless,
     .form = whole,
     .edited = true,
     .page = {.group = gui,
              .place = 4,
              .label = "Start without opening a browser window",
              .input = "check",
              .check = "none"}},
    {.section = SECTION,
     .key = "allow_remote_access",
     .member = &Settings::allow_remote_access,
     .form = whole,
     .edited = true,
     .page = {.group = gui,
              .place = 3,
              .label = "Allow other machines (they need the GUI password)",
              .input = "check",
              .check = "none"}},
    {.section = SECTION,
     .key = "gui_remote_access_port",
     .member = &Settings::gui_remote_access_port,
     .form = whole,
     .edited = true,
     .page = {.group = gui, .place = 2, .label = "GUI port", .input = "number", .check = "port"}},
    {.section = SECTION,
     .key = "email_send_sequential",
     .member = &Settings::email_send_sequential,
     .form = sending_order,
     .edited = true,
     .page = {.group = email,
              .place = 11,
              .label = "Send one e-mail per recipient",
              .input = "select",
              .choices = SENDING_CHOICES}},
    {.section = SECTION, .key = "upload_ftp_server", .member = &Settings::upload_ftp_server, .form = text,
     .edited = true,
     .page = {.group = upload, .place = 1, .label = "Server", .check = "host", .hint = "Empty: no upload"}},
    {.section = SECTION, .key = "upload_ftp_port", .member = &Settings::upload_ftp_port, .form = upload_port,
     .edited = true,
     .page = {.group = upload, .place = 2, .label = "Port", .input = "number", .check = "optional port",
              .hint = "Empty: no upload"}},
    {.section = SECTION, .key = "upload_ftp_username", .member = &Settings::upload_ftp_username, .form = text,
     .edited = true, .page = {.group = upload, .place = 3, .label = "User name"}},
    {.section = SECTION, .key = "upload_ftp_password", .member = &Settings::upload_ftp_password, .form = password,
     .edited = true, .page = {.group = upload, .place = 4, .label = "Password", .input = "password"}},
    {.section = SECTION, .key = "upload_ftp_remote_path", .member = &Settings::upload_ftp_remote_path,
     .form = text, .edited = true, .page = {.group = upload, .place = 5, .label = "Folder on the server"}},
    {.section = SECTION, .key = "upload_file_prefix", .member = &Settings::upload_file_prefix, .form = text,
     .edited = true, .page = {.group = upload, .place = 6, .label = "File name prefix"}},
    {.section = SECTION, .key = "instance_id", .member = &Settings::instance_id, .form = instance, .edited = true,
     .page = {.group = gui, .place = 1, .label = "Instance name", .hint = "Shown in the tray and on the status page"}},
    {.section = SECTION, .key = "keep_wav", .member = &Settings::keep_wav, .form = whole, .saved = false},
    {.section = OWN, .key = "serve_gui", .member = &Settings::serve_gui, .form = whole},
    {.section = OWN, .key = "gui_password", .member = &Settings::gui_password, .form = api_key},
    // A negative or endless time would never raise its alarm: it reads as off.
    {.section = OWN, .key = "silent_minutes", .member = &Settings::silent_minutes, .form = real, .read_above = 0},
    {.section = OWN, .key = "stuck_minutes", .member = &Settings::stuck_minutes, .form = real, .read_above = 0},
    {.section = OWN, .key = "health_emails", .member = &Settings::health_emails, .form = text},
    // A negative or endless time has no meaning: the default keeps failed
    // notices rather than dropping them.
    {.section = OWN, .key = "outbox_hours", .member = &Settings::outbox_hours, .form = real, .read_from = 0},
    {.section = OWN, .key = "tls_certificate", .member = &Settings::tls_certificate, .form = text, .edited = true,
     .page = {.group = gui, .place = 5, .label = "TLS certificate file (PEM)",
              .hint = "With other machines allowed the pages are served over HTTPS. Empty (and no key): a "
                      "certificate Korvane makes"}},
    {.section = OWN, .key = "tls_key", .member = &Settings::tls_key, .form = text, .edited = true,
     .page = {.group = gui, .place = 6, .label = "TLS key file (PEM)", .hint = "The certificate's private key"}},
    {.section = CHANNELS, .key = "webhook_urls", .member = &Settings::webhook_urls, .form = text, .edited = true,
     .page = {.group = channels, .place = 1, .label = "Webhook URLs", .check = "webhook urls",
              .hint = "Comma-separated http or https URLs that get every page, unless its tone set names its own",
              .placeholder = "https://hooks.example.org/korvane"}},
    {.section = CHANNELS, .key = "webhook_secret", .member = &Settings::webhook_secret, .form = api_key,
     .edited = true,
     .page = {.group = channels, .place = 2, .label = "Webhook secret", .input = "password",
              .hint = "Each request is signed with it (X-Korvane-Signature), so the receiver can check it"}},
    {.section = CHANNELS,
     .key = "mqtt_url",
     .member = &Settings::mqtt_url,
     .form = text,
     .edited = true,
     .page = {.group = mqtt,
              .place = 1,
              .label = "Broker",
              .check = "mqtt url",
              .hint = "mqtt://user@host:1883, or mqtts:// for TLS (port 8883). Empty: no MQTT",
              .placeholder = "mqtts://korvane@broker.example.org"}},
    {.section = CHANNELS,
     .key = "mqtt_password",
     .member = &Settings::mqtt_password,
     .form = api_key,
     .edited = true,
     .page = {.group = mqtt, .place = 2, .label = "Password", .input = "password"}},
    {.section = CHANNELS,
     .key = "mqtt_topic_prefix",
     .member = &Settings::mqtt_topic_prefix,
     .form = text,
     .edited = true,
     .page = {.group = mqtt,
              .place = 3,
              .label = "Topic prefix",
              .check = "mqtt topic",
              .hint = "{instance_id} is this instance's name"}},
    {.section = CHANNELS,
     .key = "mqtt_discovery_prefix",
     .member = &Settings::mqtt_discovery_prefix,
     .form = text,
     .edited = true,
     .page = {.group = mqtt,
              .place = 4,
              .label = "Home Assistant discovery prefix",
              .check = "optional mqtt topic",
              .hint = "Empty: no discovery"}},
    // A negative or endless time has no meaning: the default applies.
    {.section = CHANNELS,
     .key = "mqtt_sensor_seconds",
     .member = &Settings::mqtt_sensor_seconds,
     .form = real,
     .edited = true,
     .read_from = 0,
     .page = {.group = mqtt,
              .place = 5,
              .label = "Tone set sensor on for",
              .input = "number",
              .check = "within",
              .hint = "How long a tone set's binary sensor stays on after its page",
              .unit = "seconds",
              .lowest = 0}},
};

#pragma GCC diagnostic pop

// Rows name a group and a place within it, so their order in ROWS need not follow the page:
// email_server is place 1 of the e-mail group, though email_user, place 5, comes before it in
// ROWS.
const PageGroupTitle GROUPS[] = {
    {email, "E-mail", ""},
    {upload, "Upload of recordings (FTP)", ""},
    {paging_service, "Paging service", ""},
    {channels, "Webhooks", "Each page is POSTed as JSON when it is found, and with its MP3 file once recorded."},
    {mqtt, "MQTT (Home Assistant)",
     "Each page is published on {prefix}/page when found and {prefix}/page/recorded once recorded; a sensor per tone "
     "set, the last page and the input alarms are kept there for Home Assistant."},
    {detection, "Detection and recordings", ""},
    {gui, "GUI and this instance", "Port, remote access and the browser window take effect when Korvane starts next."},
};

}  // namespace

// The span covers the whole static array in table order, which the read loop, the save loop and
// the baseline comparison in config.cpp all walk.
std::span<const ConfigRow> config_rows() { return ROWS; }

// The group headings, in the order GROUPS lists them.
std::span<const PageGroupTitle> page_groups() { return GROUPS; }

// A linear search of the table that gives null when no row has both names, for instance for a key
// config.cfg holds that the table does not know.
const ConfigRow* config_row(std::string_view section, std::string_view key) {
  // Section and key are compared exactly, case included, and the first row that matches is
  // returned.
  const auto row = std::ranges::find_if(ROWS, [&](const ConfigRow& r) { return r.section == section && r.key == key; });
  return row == std::end(ROWS) ? nullptr : &*row;
}

// Joins section and key with a dot; ConfigBaseline::texts and the set of hand-edited settings in
// config.cpp are keyed by these names, so a row keeps its entry only while neither name changes.
std::string setting_name(const ConfigRow& row) { return std::string(row.section) + "." + std::string(row.key); }

}  // namespace korvane
