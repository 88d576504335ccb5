/*
 * Tests read_settings and write_config against config.cfg text: the mandatory Section1 keys,
 * defaults for absent or unreadable keys, rounding and clamping of numbers, and how a save merges
 * the settings in memory with what the file holds at that moment, keeping foreign sections and
 * keys, dropping comments, and protecting credentials through a CredentialVault whose key file is
 * made only when a credential needs it. ConfigTest gives each test a temporary folder, a vault on
 * config.key there and a config path; LostKeyTest stores three credentials under a key that it
 * then deletes.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/settings_file.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The five keys read_settings will not do without; tests add these to Section1 and replace one of
// them to build each broken file.
const std::string MANDATORY =
    "tone_offset = 0.0\n"
    "mp3_bitrate = 32k\n"
    "input_device_index = 1\n"
    "output_device_index = 2\n"
    "audio_threshold = 100\n";

// The mandatory lines with the line of `key` replaced by `replacement`.
std::string mandatory_with(const std::string& key, const std::string& replacement) {
  // `key` must be one of the mandatory keys: otherwise find gives npos and replace throws
  // out_of_range.
  std::string lines = MANDATORY;
  const auto at = lines.find(key + " =");
  // Replaces from the start of the key's line through its newline; an empty replacement removes
  // the line.
  return lines.replace(at, lines.find('\n', at) + 1 - at, replacement);
}

class ConfigTest : public ::testing::Test {
 protected:
  // Parses text without touching the disk, so read_text tests reading alone.
  Settings read_text(const std::string& text) const { return read_settings(SettingsFile::parse(text), vault); }
  Settings read_section(const std::string& lines) const { return read_text("[Section1]\n" + MANDATORY + lines); }

  TempDir dir;
  // The key path is in the fresh folder, where no key exists until a save needs one.
  CredentialVault vault = CredentialVault::open(dir / "config.key");
  std::filesystem::path config = dir / "config.cfg";
};

TEST_F(ConfigTest, ReadsARealisticFileWithCapitalisedKeys) {
  // The keys are capitalised in the file; the read matches them regardless of case, and a save
  // writes them lower-case, as the save test shows with Tone_Offset.
  const Settings read = read_text(
      "# Station 7 paging monitor\n"
      "[Section1]\n"
      "OZL_API_KEY = Zk5n9KyKs1RzQ0dOp6WhB9\n"
      "Email_User = dispatch@county.example\n"
      "Email_Pwd = c2VjcmV0\n"
      "Email_Server = smtp.county.example\n"
      "Email_Port = 465\n"
      "Upload_FTP_Server = ftp.county.example\n"
      "Upload_FTP_Port = 2121\n"
      "Upload_FTP_Username = recorder\n"
      "Upload_FTP_Password = ZnRwLXB3\n"
      "Upload_FTP_Remote_Path = /pages/\n"
      "Upload_File_Prefix = station7_\n"
      "Tone_Offset = -0.0125\n"
      "MP3_Bitrate = 32k\n"
      "BCC = 1\n"
      "Copy_From_Email = 1\n"
      "Email_Priority = 1\n"
      "Update_Interval = 30.5\n"
      "Audio_Channel = left\n"
      "Email_Authentication = 0\n"
      "Keep_WAV = 1\n"
      "Start_Headless = 1\n"
      "Allow_Remote_Access = 1\n"
      "GUI_Remote_Access_Port = 9090\n"
      "Instance_ID = Station 7\n"
      "Email_Send_Sequential = verizon\n"
      "Input_Device_Index = 3\n"
      "Output_Device_Index = 5\n"
      "Audio_Threshold = 1500.0\n");
  Settings expected;
  expected.ozl_api_key = "Zk5n9KyKs1RzQ0dOp6WhB9";
  expected.email_user = "dispatch@county.example";
  // No email_from in the file, so it takes email_user.
  expected.email_from = "dispatch@county.example";
  expected.email_pwd = "secret";
  expected.email_server = "smtp.county.example";
  expected.email_port = 465;
  // Not in the file; derived from port 465, as EmailSecurityDefaultsByPort shows.
  expected.email_security = "SSL";
  expected.upload_ftp_server = "ftp.county.example";
  expected.upload_ftp_port = 2121;
  expected.upload_ftp_username = "recorder";
  expected.upload_ftp_password = "ftp-pw";
  expected.upload_ftp_remote_path = "/pages/";
  expected.upload_file_prefix = "station7_";
  expected.tone_offset = -0.0125;
  expected.mp3_bitrate = "32k";
  expected.bcc = 1;
  expected.copy_from_email = 1;
  expected.email_priority = "1";
  expected.update_interval = 30.5;
  expected.audio_channel = "left";
  expected.email_authentication = 0;
  expected.keep_wav = 1;
  expected.start_headless = 1;
  expected.allow_remote_access = 1;
  expected.gui_remote_access_port = 9090;
  expected.instance_id = "Station 7";
  // The all-lower-case word from the file comes back with a capital first letter.
  expected.email_send_sequential = "Verizon";
  expected.input_device_index = 3;
  expected.output_device_index = 5;
  // Stored as 1500.0, read as the whole number 1500.
  expected.audio_threshold = 1500;
  EXPECT_TRUE(read == expected);
}

TEST_F(ConfigTest, AbsentOrUnreadableOptionalKeysTakeTheirDefaults) {
  Settings expected;
  expected.mp3_bitrate = "32k";
  expected.input_device_index = 1;
  expected.output_device_index = 2;
  expected.audio_threshold = 100;
  EXPECT_TRUE(read_section("") == expected);

  // Each line is unreadable for its type: a %( reference to a key that does not exist, a lone %,
  // text for a number, yes for a 0/1 flag and a fractional port.
  const Settings read = read_section(
      "email_user = u@example.org\n"
      "email_from = %(nowhere)s\n"
      "upload_ftp_remote_path = /a%20b\n"
      "update_interval = soon\n"
      "bcc = yes\n"
      "gui_remote_access_port = 80.5\n");
  // An unreadable email_from falls back to email_user, just as an absent one does.
  EXPECT_EQ(read.email_from, "u@example.org");
  // The others take their defaults: empty path, 60 s interval, bcc 0 and port 8080.
  EXPECT_EQ(read.upload_ftp_remote_path, "");
  EXPECT_EQ(read.update_interval, 60.0);
  EXPECT_EQ(read.bcc, 0);
  EXPECT_EQ(read.gui_remote_access_port, 8080);
}

TEST_F(ConfigTest, MissingOrUnreadableMandatoryKeyIsNamed) {
  // Each key is paired with an empty replacement, which removes its line, or a value its type
  // rejects; 1.0 shows that a device index has to be a whole number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tone_offset", ""},          {"tone_offset", "tone_offset = high\n"},
      {"mp3_bitrate", ""},          {"mp3_bitrate", "mp3_bitrate = 32%\n"},
      {"input_device_index", ""},   {"input_device_index", "input_device_index = 1.0\n"},
      {"output_device_index", ""},  {"audio_threshold", ""},
      {"audio_threshold", "audio_threshold = loud\n"},
  };
  for (const auto& [key, replacement] : cases) {
    SCOPED_TRACE(key + " / " + replacement);
    try {
      read_text("[Section1]\n" + mandatory_with(key, replacement));
      ADD_FAILURE() << "accepted";
    } catch (const SettingsError& failure) {
      const std::string message = failure.what();
      EXPECT_TRUE(message.starts_with("config.cfg: mandatory setting '" + key +
                                      "' in section Section1 is missing or unreadable: "))
          << message;
    }
  }
}

TEST_F(ConfigTest, FirstMissingMandatoryKeyInTableOrderStopsTheReading) {
  // An empty file, the mandatory keys under another section, and a Section1 missing tone_offset
  // with a broken mp3_bitrate: each time the error names tone_offset, the first mandatory key in
  // table order.
  const std::vector<std::string> texts = {
      "", "[Other]\n" + MANDATORY, "[Section1]\naudio_threshold = 1\nmp3_bitrate = x\n"};
  for (const auto& text : texts) {
    try {
      read_text(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const SettingsError& failure) {
      EXPECT_NE(std::string(failure.what()).find("'tone_offset'"), std::string::npos) << failure.what();
    }
  }
}

TEST_F(ConfigTest, AudioThresholdRoundsHalvesToEven) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"0.5", 0}, {"1.5", 2}, {"2.5", 2}, {"3.5", 4}, {"2.4999", 2}, {"-1.5", -2}, {"7", 7}};
  for (const auto& [stored, expected] : cases) {
    const Settings read =
        read_text("[Section1]\n" + mandatory_with("audio_threshold", "audio_threshold = " + stored + "\n"));
    EXPECT_EQ(read.audio_threshold, expected) << stored;
  }
}

TEST_F(ConfigTest, OnlyTheExactLowerCaseWordsAreTranslated) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"none", "verizon", "Verizon"},
      {"None", "Verizon", "Verizon"},
      {"NONE", "VERIZON", "VERIZON"},
      {"Station 7", "all", "all"},
  };
  for (const auto& [instance, sequential, expected_sequential] : cases) {
    const Settings read =
        read_section("instance_id = " + instance + "\nemail_send_sequential = " + sequential + "\n");
    // Only the exact lower-case none empties instance_id, and only the lower-case company word in
    // email_send_sequential is capitalised; None, NONE, an upper-case spelling and all are kept as
    // written.
    EXPECT_EQ(read.instance_id, instance == "none" ? "" : instance);
    EXPECT_EQ(read.email_send_sequential, expected_sequential);
  }
}

TEST_F(ConfigTest, EmailSecurityDefaultsByPort) {
  // No port gives 587 with STARTTLS; 465 gives SSL, 25 none and any other port STARTTLS; an
  // unreadable port reads as 587, and a stated email_security wins over the port.
  const std::vector<std::tuple<std::string, long long, std::string>> cases = {
      {"", 587, "STARTTLS"},
      {"email_port = 465\n", 465, "SSL"},
      {"email_port = 25\n", 25, "none"},
      {"email_port = 2525\n", 2525, "STARTTLS"},
      {"email_port = smtp\n", 587, "STARTTLS"},
      {"email_port = 465\nemail_security = STARTTLS\n", 465, "STARTTLS"},
  };
  for (const auto& [lines, port, security] : cases) {
    const Settings read = read_section(lines);
    EXPECT_EQ(read.email_port, port) << lines;
    EXPECT_EQ(read.email_security, security) << lines;
  }
}

// The keys of the first section called `name`, in file order, or none if no section has that name.
std::vector<std::string> section_keys(const SettingsFile& file, const std::string& name) {
  for (const auto& section : file.raw_view()) {
    if (section.name != name) continue;
    std::vector<std::string> keys;
    for (const auto& entry : section.entries) keys.push_back(entry.first);
    return keys;
  }
  return {};
}

TEST_F(ConfigTest, SaveKeepsForeignContentDropsCommentsAndAppendsInOrder) {
  write_file(config,
             "; edited by hand\n"
             "[Section1]\n"
             "Tone_Offset = 0.01\n"
             "mp3_bitrate = 32k\n"
             "keep_wav = 1\n"
             "custom_key = kept\n"
             "input_device_index = 1\n"
             "output_device_index = 2\n"
             "audio_threshold = 100\n"
             "\n"
             "[Extra]\n"
             "# note about the extra section\n"
             "note = stays\n");
  // Read from the file first, so every value the test does not change comes from it.
  Settings values = read_settings(SettingsFile::read(config), vault);
  values.audio_threshold = 2;
  values.tone_offset = 0.02;
  values.email_pwd = "secret";
  SharedSettings shared(values);
  write_config(shared, config, vault);

  const std::string text = read_file(config);
  // Both comment styles, # and ;, are gone after the save.
  EXPECT_EQ(text.find('#'), std::string::npos);
  EXPECT_EQ(text.find(';'), std::string::npos);
  const auto saved = SettingsFile::parse(text);
  EXPECT_EQ(saved.sections(), (std::vector<std::string>{"Section1", "Extra"}));
  // The file's own keys keep their order, custom_key included, then each table key the file lacked
  // is appended in table order.
  EXPECT_EQ(section_keys(saved, "Section1"),
            (std::vector<std::string>{
                "tone_offset", "mp3_bitrate", "keep_wav", "custom_key", "input_device_index",
                "output_device_index", "audio_threshold", "ozl_api_key", "email_user", "email_from", "email_pwd",
                "email_server", "email_port", "email_security", "email_authentication", "email_priority", "bcc",
                "copy_from_email", "update_interval", "audio_channel", "start_headless", "allow_remote_access",
                "gui_remote_access_port", "email_send_sequential", "upload_ftp_server", "upload_ftp_port",
                "upload_ftp_username", "upload_ftp_password", "upload_ftp_remote_path", "upload_file_prefix",
                "instance_id"}));
  // Defaults are written in a fixed form: 60.0 for the interval, 587 for the port, and none for an
  // empty instance_id or email_send_sequential.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"keep_wav", "1"},          {"custom_key", "kept"},        {"audio_threshold", "2"},
      {"tone_offset", "0.02"},    {"update_interval", "60.0"},   {"input_device_index", "1"},
      {"email_port", "587"},      {"instance_id", "none"},       {"email_send_sequential", "none"},
  };
  for (const auto& [key, value] : stored) EXPECT_EQ(saved.get_text("Section1", key), value) << key;
  EXPECT_TRUE(saved.get_text("Section1", "email_pwd").starts_with("enc:v1:"));
  EXPECT_EQ(saved.get_text("Section1", "upload_ftp_password"), "") << "an empty credential is saved empty";
  // Only a credential with a value is protected; empty ones are written empty.
  EXPECT_EQ(saved.get_text("Section1", "ozl_api_key"), "");
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(saved.get_text("Extra", "note"), "stays");
}

// No upload port switches the upload off; it is saved empty, which a later
// start reads as the default port.
TEST_F(ConfigTest, NoUploadPortIsSavedEmpty) {
  write_file(config, "[Section1]\nupload_ftp_port = 2121\n");
  Settings values;
  // An absent port is saved as empty text, which a later read turns into the default 21.
  values.upload_ftp_port = std::nullopt;
  SharedSettings shared(values);
  write_config(shared, config, vault);
  EXPECT_EQ(SettingsFile::read(config).get_text("Section1", "upload_ftp_port"), "");
  EXPECT_EQ(read_settings(SettingsFile::read(config), vault).upload_ftp_port, 21);
}

TEST_F(ConfigTest, SavedSettingsReadBackUnchanged) {
  write_file(config, "[Section1]\nkeep_wav = 1\n");
  Settings values;
  values.ozl_api_key = "Zk5n9KyKs1RzQ0dOp6WhB9";
  values.email_user = "dispatch@county.example";
  // The values below carry characters a settings file can mangle: angle brackets, %, non-ASCII
  // letters, a newline, quotes and commas.
  values.email_from = "Station 7 <station7@county.example>";
  values.email_pwd = "pässwört 100%";
  values.email_server = "smtp.county.example";
  values.email_port = 2525;
  values.email_security = "none";
  values.upload_ftp_server = "ftp.county.example";
  values.upload_ftp_port = 990;
  values.upload_ftp_username = "recorder";
  values.upload_ftp_password = "ftp-pw";
  values.upload_ftp_remote_path = "/pages/";
  values.upload_file_prefix = "line one\nline two";
  // 0.1 + 0.2 is 0.30000000000000004, which has no short decimal form, so it reads back equal only
  // if the save keeps full precision.
  values.tone_offset = 0.1 + 0.2;
  values.mp3_bitrate = "48k";
  values.bcc = 1;
  values.copy_from_email = 1;
  values.email_priority = "5";
  values.update_interval = 7.25;
  values.audio_channel = "right";
  values.email_authentication = 0;
  values.keep_wav = 1;
  values.start_headless = 1;
  values.allow_remote_access = 1;
  values.gui_remote_access_port = 8081;
  values.instance_id = "";
  values.email_send_sequential = "Verizon";
  values.input_device_index = -1;
  values.output_device_index = 4;
  values.audio_threshold = 1200;
  values.serve_gui = 1;
  values.gui_password = "Wächter 7%";
  values.silent_minutes = 2.5;
  values.stuck_minutes = 10;
  values.health_emails = "tech@county.example, Jörg <joerg@county.example>";
  values.outbox_hours = 0.5;
  values.tls_certificate = "/etc/korvane/Wache Süd.crt";
  values.tls_key = "certs/gui.key";
  values.webhook_urls = "https://board.county.example/k?token=ab, https://hooks.example.org/7";
  values.webhook_secret = "Geheimnis 7 \"quoted\"";
  SharedSettings shared(values);
  // The second save runs over a file that already holds every key and must read back the same as
  // the first.
  for (int save = 0; save < 2; ++save) {
    write_config(shared, config, vault);
    EXPECT_TRUE(read_settings(SettingsFile::read(config), vault) == values) << "after save " << save + 1;
  }
}

TEST_F(ConfigTest, KorvaneSectionIsWrittenOnlyOnceUsedAndThePasswordNeverInClear) {
  write_file(config, "[Section1]\n" + MANDATORY);
  // The memory settings start equal to the file, with an empty gui_password.
  SharedSettings shared(read_text(read_file(config)));
  write_config(shared, config, vault);
  // An empty gui_password writes no [Korvane] section.
  EXPECT_EQ(read_file(config).find("[Korvane]"), std::string::npos);

  shared.change([](Settings& s) { s.gui_password = "station-7-secret"; });
  write_config(shared, config, vault);
  const std::string saved = read_file(config);
  EXPECT_NE(saved.find("[Korvane]\ngui_password = enc:"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("station-7-secret"), std::string::npos);
  EXPECT_EQ(read_settings(SettingsFile::read(config), vault).gui_password, "station-7-secret");

  shared.change([](Settings& s) { s.gui_password.clear(); });
  write_config(shared, config, vault);
  // A cleared password reads back empty, so no protected leftover stays in the file.
  EXPECT_EQ(read_settings(SettingsFile::read(config), vault).gui_password, "");
  // Typed by hand in clear, it is read as it stands.
  EXPECT_EQ(read_text("[Section1]\n" + MANDATORY + "[Korvane]\ngui_password = typed\nserve_gui = 1\n").gui_password,
            "typed");
}

TEST_F(ConfigTest, ChannelsSectionIsWrittenOnlyOnceUsedAndTheWebhookSecretNeverInClear) {
  write_file(config, "[Section1]\n" + MANDATORY);
  SharedSettings shared(read_text(read_file(config)));
  write_config(shared, config, vault);
  EXPECT_EQ(read_file(config).find("[Channels]"), std::string::npos);

  shared.change([](Settings& s) { s.webhook_secret = "hook-secret-7"; });
  write_config(shared, config, vault);
  const std::string saved = read_file(config);
  EXPECT_NE(saved.find("[Channels]\nwebhook_secret = enc:"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("hook-secret-7"), std::string::npos);
  EXPECT_EQ(read_settings(SettingsFile::read(config), vault).webhook_secret, "hook-secret-7");
}

TEST_F(ConfigTest, InputAlarmTimesThatCannotRaiseAnAlarmReadAsOff) {
  const struct {
    const char* stored;
    double minutes;
  } cases[] = {{"5", 5}, {"0.1", 0.1}, {"0", 0}, {"-3", 0}, {"inf", 0}, {"nan", 0}, {"soon", 0}, {"", 0}};
  for (const auto& [stored, minutes] : cases) {
    const Settings read = read_text("[Section1]\n" + MANDATORY + "[Korvane]\nsilent_minutes = " + stored +
                                    "\nstuck_minutes = " + stored + "\n");
    EXPECT_EQ(read.silent_minutes, minutes) << stored;
    EXPECT_EQ(read.stuck_minutes, minutes) << stored;
  }
}

TEST_F(ConfigTest, OutboxHoursDefaultToADayAndOnlyZeroSwitchesTheOutboxOff) {
  const struct {
    const char* stored;
    double hours;
  } cases[] = {{"48", 48}, {"0.25", 0.25}, {"0", 0}, {"-3", 24}, {"inf", 24}, {"nan", 24}, {"soon", 24}, {"", 24}};
  for (const auto& [stored, hours] : cases) {
    EXPECT_EQ(read_text("[Section1]\n" + MANDATORY + "[Korvane]\noutbox_hours = " + stored + "\n").outbox_hours, hours)
        << stored;
  }
  EXPECT_EQ(read_section("").outbox_hours, 24);

  // The default is never written into a file that does not have it; 0 is.
  write_file(config, "[Section1]\n" + MANDATORY);
  SharedSettings shared(read_text(read_file(config)));
  write_config(shared, config, vault);
  // The 24 hours come from the default, so the save writes no outbox_hours key at all.
  EXPECT_EQ(read_file(config).find("outbox_hours"), std::string::npos);
  shared.change([](Settings& s) { s.outbox_hours = 0; });
  write_config(shared, config, vault);
  EXPECT_NE(read_file(config).find("[Korvane]\noutbox_hours = 0"), std::string::npos) << read_file(config);
  EXPECT_EQ(read_settings(SettingsFile::read(config), vault).outbox_hours, 0);
}

// A value typed into config.cfg while Korvane runs is not blanked by a save
// from memory (the settings page, the squelch slider, the save at exit): the
// file keeps it unless the save changes that very setting.
TEST_F(ConfigTest, ASaveKeepsValuesTypedIntoTheFileSinceItWasRead) {
  write_file(config, "[Section1]\n" + MANDATORY + "email_server = smtp.old.example\nemail_user = crew\n");
  SharedSettings shared;
  // read_from keeps the file as it was read beside the settings, which is what lets a later save
  // tell a hand edit from a change made in memory.
  shared.read_from(SettingsFile::read(config), read_text(read_file(config)));
  // The file is changed after it was read: a new email_server and a gui_password typed in clear.
  write_file(config, "[Section1]\n" + MANDATORY + "email_server = smtp.typed.example\nemail_user = crew\n" +
                         "[Korvane]\ngui_password = typed-by-hand\n");

  struct Save {
    const char* what;
    std::function<void(Settings&)> change;
    std::string email_server, email_user, gui_password;
    double audio_threshold;
  };
  // The saves run in order on the same shared settings, so each expects what the earlier ones
  // left; audio_threshold stays 250 from the first on.
  const Save saves[] = {
      {"the squelch slider", [](Settings& s) { s.audio_threshold = 250; }, "smtp.typed.example", "crew",
       "typed-by-hand", 250},
      {"the save at exit, again", [](Settings&) {}, "smtp.typed.example", "crew", "typed-by-hand", 250},
      {"the settings page changing the server itself", [](Settings& s) {
         // Changed in memory, email_server and email_user override the hand edits, because the
         // save changes those very settings.
         s.email_server = "smtp.page.example";
         s.email_user = "chief";
       }, "smtp.page.example", "chief", "typed-by-hand", 250},
  };
  for (const Save& save : saves) {
    shared.change(save.change);
    write_config(shared, config, vault);
    const Settings stored = read_settings(SettingsFile::read(config), vault);
    EXPECT_EQ(stored.email_server, save.email_server) << save.what;
    EXPECT_EQ(stored.email_user, save.email_user) << save.what;
    EXPECT_EQ(stored.gui_password, save.gui_password) << save.what;
    EXPECT_EQ(stored.audio_threshold, save.audio_threshold) << save.what;
  }

  // Typed in again after those saves: the file's latest hand edit is kept too,
  // and a value cleared by hand stays cleared.
  std::string text = read_file(config);
  // A second hand edit after those saves: a new server, and email_user cleared to an empty value,
  // which must stay empty rather than return to chief.
  text.replace(text.find("smtp.page.example"), std::string("smtp.page.example").size(), "smtp.second.example");
  text.replace(text.find("email_user = chief"), std::string("email_user = chief").size(), "email_user =");
  write_file(config, text);
  write_config(shared, config, vault);
  const Settings stored = read_settings(SettingsFile::read(config), vault);
  EXPECT_EQ(stored.email_server, "smtp.second.example");
  EXPECT_EQ(stored.email_user, "");
}

TEST_F(ConfigTest, FailedSaveLeavesTheFileAsItWas) {
  const std::string valid = "[Section1]\n" + MANDATORY + "# comment\n";
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no file at all
    std::string remote_path;
  };
  // Each case must throw Failure and leave the folder exactly as it was.
  const std::vector<Case> cases = {
      {"value with a lone %", valid, "/a%20b"},
      {"no Section1", "[Other]\n" + MANDATORY, ""},
      {"file the dialect refuses", "[Section1]\nbroken line\n", ""},
      {"no file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(config);
    if (c.file) write_file(config, *c.file);
    Settings values;
    values.upload_ftp_remote_path = c.remote_path;
    SharedSettings shared(values);
    EXPECT_THROW(write_config(shared, config, vault), Failure);
    EXPECT_EQ(std::filesystem::exists(config), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(read_file(config), *c.file);
    }
    // Counts every entry in the folder: 1 when a file was given, 0 when none.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.file ? 1 : 0)
        << "only config.cfg: no temporary, and no key for a station without credentials";
  }
}

// Root reads a file of mode 000 all the same, so config.cfg is made
// unreadable for root too: a folder, or a link that points at itself.
TEST_F(ConfigTest, UnreadableFileFailsTheSaveWithTheReasonAndThePath) {
  // Each case turns config.cfg into something no user can read, and the message must be exactly
  // cannot read, the path and the system's reason.
  const std::vector<std::tuple<const char*, void (*)(const std::filesystem::path&), std::string>> cases = {
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
       "Is a directory"},
      {"a link to itself",
       [](const std::filesystem::path& path) { std::filesystem::create_symlink("config.cfg", path); },
       "Too many levels of symbolic links"},
  };
  for (const auto& [what, make, reason] : cases) {
    SCOPED_TRACE(what);
    // remove_all, because the previous case may have left a folder there.
    std::filesystem::remove_all(config);
    make(config);
    SharedSettings shared;
    try {
      write_config(shared, config, vault);
      ADD_FAILURE() << "saved";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), "cannot read " + config.string() + ": " + reason);
    }
  }
}

TEST_F(ConfigTest, SavedNumbersReadBackAtTheNextStart) {
  const std::string stored = "[Section1]\n" + MANDATORY + "update_interval = 60.0\n";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double threshold, offset, interval;
    std::string saved_threshold, saved_offset, saved_interval;
  };
  // A threshold past the range of a whole number is held at its end; a value
  // with no decimal form leaves the stored text.
  const std::vector<Case> cases = {
      {1e30, 0.5, 30, "9223372036854775807", "0.5", "30.0"},
      {-1e30, -0.5, 1e300, "-9223372036854775808", "-0.5", "1e+300"},
      {inf, inf, -inf, "9223372036854775807", "0.0", "60.0"},
      {-inf, nan, nan, "-9223372036854775808", "0.0", "60.0"},
      {nan, 0, 60, "100", "0.0", "60.0"},
      {9223372036854775807.0, 0, 60, "9223372036854775807", "0.0", "60.0"},
      {2.5, 0, 60, "2", "0.0", "60.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_threshold + " " + c.saved_offset + " " + c.saved_interval);
    write_file(config, stored);
    Settings values = read_text(stored);
    values.audio_threshold = c.threshold;
    values.tone_offset = c.offset;
    values.update_interval = c.interval;
    SharedSettings shared(values);
    write_config(shared, config, vault);
    const auto saved = SettingsFile::read(config);
    EXPECT_EQ(saved.get_text("Section1", "audio_threshold"), c.saved_threshold);
    EXPECT_EQ(saved.get_text("Section1", "tone_offset"), c.saved_offset);
    EXPECT_EQ(saved.get_text("Section1", "update_interval"), c.saved_interval);
    EXPECT_NO_THROW(read_settings(saved, vault)) << "the mandatory keys stay readable";
  }
}

// A station whose three credentials were saved under a key that is now gone.
class LostKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The credentials are protected under lost.key, which is deleted once they are stored, so no
    // vault can open them again.
    CredentialVault lost = CredentialVault::open(dir / "lost.key");
    lost.create_key();
    stored = {lost.protect("Zk5n9KyKs1RzQ0dOp6WhB9"), lost.protect("secret"), lost.protect("ftp-pw")};
    std::filesystem::remove(dir / "lost.key");
    file_text = "[Section1]\n" + MANDATORY + "ozl_api_key = " + stored[0] + "\nemail_pwd = " + stored[1] +
                "\nupload_ftp_password = " + stored[2] + "\n";
    write_file(config, file_text);
  }

  std::vector<std::string> stored_credentials() const {
    const auto saved = SettingsFile::read(config);
    return {saved.get_text("Section1", "ozl_api_key"), saved.get_text("Section1", "email_pwd"),
            saved.get_text("Section1", "upload_ftp_password")};
  }

  TempDir dir;
  std::filesystem::path config = dir / "config.cfg";
  std::filesystem::path key_file = dir / "config.key";
  std::vector<std::string> stored;
  std::string file_text;
};

TEST_F(LostKeyTest, ValuesThatDoNotOpenAreReportedAndSavedBackAsStored) {
  // First with config.key missing, then with a new key unrelated to lost.key; the second run reads
  // the file the first run saved.
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "config.key replaced by another key" : "config.key missing");
    if (replaced) CredentialVault::open(key_file).create_key();
    CredentialVault vault = CredentialVault::open(key_file);
    const auto file = SettingsFile::read_existing(config);
    Settings values = read_settings(file, vault);
    // A value that cannot be opened reads as empty.
    EXPECT_EQ(values.ozl_api_key + values.email_pwd + values.upload_ftp_password, "") << "unusable, so empty";
    EXPECT_EQ(undecryptable_credentials(file, vault),
              (std::vector<std::string>{
                  "ozl_api_key cannot be decrypted with config.key - keeping the stored value",
                  "email_pwd cannot be decrypted with config.key - keeping the stored value",
                  "upload_ftp_password cannot be decrypted with config.key - keeping the stored value"}));
    values.audio_threshold = 250;
    SharedSettings shared(values);
    // Saved twice, with empty credentials in memory: neither save overwrites the stored values.
    for (int save = 0; save < 2; ++save) write_config(shared, config, vault);
    EXPECT_EQ(stored_credentials(), stored);
    EXPECT_EQ(SettingsFile::read(config).get_text("Section1", "audio_threshold"), "250");
    // Nothing is made for values kept as stored; in the second run the key made above is simply
    // still there.
    EXPECT_EQ(std::filesystem::exists(key_file), replaced) << "no key is made for values kept as stored";
  }
}

TEST_F(LostKeyTest, ANewValueReplacesTheStoredOneOnlyWhereNoOtherIsLost) {
  {
    SCOPED_TRACE("config.key replaced: the new value is protected with it, the others are kept");
    CredentialVault::open(key_file).create_key();
    CredentialVault vault = CredentialVault::open(key_file);
    Settings values = read_settings(SettingsFile::read_existing(config), vault);
    values.email_pwd = "new secret";
    SharedSettings shared(values);
    write_config(shared, config, vault);
    const auto saved = stored_credentials();
    // The new password is protected under the new key, while the other two keep their stored form.
    EXPECT_EQ(vault.reveal_password(saved[1]), "new secret");
    EXPECT_EQ(saved[0], stored[0]);
    EXPECT_EQ(saved[2], stored[2]);
    // Resets the folder for the next block: no key, and the file as SetUp wrote it.
    std::filesystem::remove(key_file);
    write_file(config, file_text);
  }
  {
    SCOPED_TRACE("config.key missing: no key is made while other values need the lost one");
    CredentialVault vault = CredentialVault::open(key_file);
    Settings values = read_settings(SettingsFile::read_existing(config), vault);
    values.email_pwd = "new secret";
    values.audio_threshold = 250;
    SharedSettings shared(values);
    try {
      // A new email_pwd needs a key, but making one while ozl_api_key and upload_ftp_password
      // still need the lost key would strand them, so the save refuses with KeyFileError naming
      // both.
      write_config(shared, config, vault);
      ADD_FAILURE() << "saved";
    } catch (const KeyFileError& failure) {
      EXPECT_EQ(std::string(failure.what()),
                key_file.string() + " is missing, and " + config.string() +
                    " holds ozl_api_key, upload_ftp_password protected by another key, so nothing was saved. "
                    "Restore the config.key that was kept with config.cfg, or clear ozl_api_key, "
                    "upload_ftp_password in " + config.string() + ", then enter the credentials again");
    }
    EXPECT_EQ(read_file(config), file_text) << "neither the new secret nor anything else was written";
    EXPECT_FALSE(std::filesystem::exists(key_file));

    SCOPED_TRACE("config.key missing, every lost value entered again: nothing is lost with a new key");
    values.ozl_api_key = "Zk5n9KyKs1RzQ0dOp6WhB9";
    values.upload_ftp_password = "ftp-pw";
    // With both lost values entered again, nothing in the file needs the lost key any more, so
    // this save may make a new key.
    shared.change([&](Settings& settings) { settings = values; });
    write_config(shared, config, vault);
    // A fresh vault on the key file shows that the key written to disk opens all three.
    const auto reread = read_settings(SettingsFile::read(config), CredentialVault::open(key_file));
    EXPECT_EQ(reread.ozl_api_key, "Zk5n9KyKs1RzQ0dOp6WhB9");
    EXPECT_EQ(reread.email_pwd, "new secret");
    EXPECT_EQ(reread.upload_ftp_password, "ftp-pw");
  }
}

TEST(ConfigKeyFile, IsMadeAtTheFirstCredentialSavedAndNotBefore) {
  const TempDir dir;
  const auto config = dir / "config.cfg";
  const auto key_file = dir / "config.key";
  write_file(config, "[Section1]\n" + MANDATORY);
  CredentialVault vault = CredentialVault::open(key_file);
  Settings values = read_settings(SettingsFile::read(config), vault);
  SharedSettings shared(values);
  // Nothing to protect yet, so the save makes no key file.
  write_config(shared, config, vault);
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "a station without credentials gets no key file";
  EXPECT_EQ(SettingsFile::read(config).get_text("Section1", "email_pwd"), "");

  shared.change([](Settings& settings) { settings.email_pwd = "secret"; });
  write_config(shared, config, vault);
  struct stat status {};
  ASSERT_EQ(::stat(key_file.c_str(), &status), 0);
  // 07777 masks off the file-type bits, leaving the permissions, which must be 0600, read and
  // write for the owner only.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  const std::string saved = SettingsFile::read(config).get_text("Section1", "email_pwd");
  EXPECT_TRUE(saved.starts_with("enc:v1:"));
  EXPECT_EQ(read_settings(SettingsFile::read(config), CredentialVault::open(key_file)).email_pwd, "secret");

  shared.change([](Settings& settings) { settings.email_pwd.clear(); });
  write_config(shared, config, vault);
  EXPECT_EQ(SettingsFile::read(config).get_text("Section1", "email_pwd"), "") << "an emptied credential is emptied";
}

}  // namespace
}  // namespace korvane
