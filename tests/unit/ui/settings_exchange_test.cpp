/*
 * Checks the exchange between the settings page and Settings. EditedSettings::read validates a
 * JSON map from the page, and apply_to writes it into a Settings, returning the values it
 * overwrote. settings_map builds the map sent to the page from the stored file, the credential
 * vault, the settings in use and the device lists. page_map is one complete valid map with every
 * value as text, and applied reads and applies a map in one step. The tests cover conversion by
 * kind, refusal of the whole map on any bad value, undoing an apply, the optional Korvane and
 * Channels members, and a round trip for every edited config row.
 */
#include "ui/settings_exchange.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/credentials.hpp"
#include "core/errors.hpp"
#include "core/config_table.hpp"
#include "core/settings_file.hpp"
#include "table_settings.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using nlohmann::ordered_json;

// Every key a page sends, as the settings page sends them: texts.
ordered_json page_map() {
  // Section1 carries the 26 keys the page edits there, plus the Input Devices list. The two
  // passwords travel in Base64, while the API key is plain text.
  return {{"Section1",
           {{"ozl_api_key", "api-Key-1"},
            {"email_user", "station@example.org"},
            {"email_from", "Wache Süd <station@example.org>"},
            {"email_pwd", "w7xiZXJnZWhlaW0="},  // "übergeheim"
            {"email_server", "smtp.example.org"},
            {"email_port", "465"},
            {"email_security", "SSL"},
            {"email_authentication", "1"},
            {"tone_offset", "0.002"},
            {"email_priority", "1"},
            {"mp3_bitrate", "32k"},
            {"bcc", "1"},
            {"copy_from_email", "0"},
            {"update_interval", "15.5"},
            {"audio_channel", "left"},
            {"start_headless", "1"},
            {"allow_remote_access", "0"},
            {"gui_remote_access_port", "8081"},
            {"email_send_sequential", "verizon"},
            {"upload_ftp_server", "ftp.example.org"},
            {"upload_ftp_port", "2121"},
            {"upload_ftp_username", "uploader"},
            {"upload_ftp_password", "c2VjcmV0"},  // "secret"
            {"upload_ftp_remote_path", "pages/"},
            {"upload_file_prefix", "st5_"},
            {"instance_id", "Station 5"},
            {"Input Devices", {"pulse"}}}}};
}

// settings is taken by value, so every call works on its own copy. read throws Failure before
// anything is applied.
Settings applied(const ordered_json& map, Settings settings = {}) {
  EditedSettings::read(map).apply_to(settings);
  return settings;
}

TEST(SettingsExchange, AllSettingsConvertAndOnlyTheyChange) {
  Settings before;
  before.audio_threshold = 300;
  before.input_device_index = 4;
  before.output_device_index = 6;
  before.keep_wav = 1;
  before.serve_gui = 1;
  before.gui_password = "gui secret";
  // Fields the page does not edit are set beforehand, so any change to them would break the
  // equality below.
  const Settings after = applied(page_map(), before);

  Settings expected = before;
  expected.ozl_api_key = "api-Key-1";
  expected.email_user = "station@example.org";
  expected.email_from = "Wache Süd <station@example.org>";
  expected.email_pwd = "übergeheim";
  expected.email_server = "smtp.example.org";
  expected.email_port = 465;
  expected.email_security = "SSL";
  expected.email_authentication = 1;
  expected.tone_offset = 0.002;
  expected.email_priority = "1";
  expected.mp3_bitrate = "32k";
  expected.bcc = 1;
  expected.copy_from_email = 0;
  expected.update_interval = 15.5;
  expected.audio_channel = "left";
  expected.start_headless = 1;
  expected.allow_remote_access = 0;
  expected.gui_remote_access_port = 8081;
  expected.email_send_sequential = "verizon";  // as sent: only start-up capitalises it
  expected.upload_ftp_server = "ftp.example.org";
  expected.upload_ftp_port = 2121;
  expected.upload_ftp_username = "uploader";
  expected.upload_ftp_password = "secret";
  expected.upload_ftp_remote_path = "pages/";
  expected.upload_file_prefix = "st5_";
  expected.instance_id = "Station 5";
  // Whole-struct equality catches a wrong conversion as well as a field that was touched when it
  // should not have been.
  EXPECT_EQ(after, expected);
}

TEST(SettingsExchange, ValuesConvertByTheirKind) {
  const auto with = [](const char* key, ordered_json value) {
    ordered_json map = page_map();
    map["Section1"][key] = std::move(value);
    return applied(map);
  };
  // Numbers become integers by cutting toward zero, so 587.9 gives 587 and -3.7 gives -3. Text is
  // trimmed of spaces before parsing.
  EXPECT_EQ(with("email_port", 587.9).email_port, 587);
  EXPECT_EQ(with("email_port", -3.7).email_port, -3);
  EXPECT_EQ(with("email_port", " 25 ").email_port, 25);
  EXPECT_EQ(with("email_port", 2525).email_port, 2525);
  EXPECT_EQ(with("tone_offset", 0.02).tone_offset, 0.02);
  EXPECT_EQ(with("tone_offset", " -1e-3").tone_offset, -0.001);
  EXPECT_EQ(with("mp3_bitrate", 64).mp3_bitrate, "64");
  // A JSON number given for a text field keeps its JSON spelling, so 1.0 becomes "1.0".
  EXPECT_EQ(with("email_from", 1.0).email_from, "1.0");
  // Only the exact lower-case "none" clears instance_id.
  EXPECT_EQ(with("instance_id", "none").instance_id, "");
  EXPECT_EQ(with("instance_id", "None").instance_id, "None");
  // An empty string leaves the optional port unset.
  EXPECT_EQ(with("upload_ftp_port", "").upload_ftp_port, std::nullopt);
  EXPECT_EQ(with("upload_ftp_port", 21).upload_ftp_port, 21);
  EXPECT_EQ(with("email_pwd", "").email_pwd, "");
  // A doubled "%%" is accepted here, while a lone "%" in email_user is refused in the next test.
  EXPECT_EQ(with("email_user", "50%% off").email_user, "50%% off");
  EXPECT_EQ(with("ozl_api_key", "k%y").ozl_api_key, "k%y");  // stored protected
}

TEST(SettingsExchange, AValueThatDoesNotConvertRefusesTheWholeMap) {
  // Each entry puts one bad value into an otherwise valid map. They include port texts that are
  // fractional or not numbers, a number far too big, a boolean or null, a comma decimal, infinity,
  // bad Base64 or Base64 that is not UTF-8, a number for a password, and text holding a line break
  // or a lone "%".
  const struct {
    const char* key;
    ordered_json value;
  } refused[] = {
      {"email_port", "587.9"},
      {"email_port", "abc"},
      {"email_port", 1e300},
      {"email_port", true},
      {"bcc", nullptr},
      {"tone_offset", "0,02"},
      {"tone_offset", "inf"},
      {"email_pwd", "not base64!"},
      {"email_pwd", "/w=="},  // Base64 of a byte that is not UTF-8
      {"upload_ftp_password", 42},
      {"upload_ftp_port", "ftp"},
      {"email_server", "smtp.example.org\r\nRCPT TO:<x@example.org>"},
      {"email_user", "50% off"},
      {"instance_id", ordered_json::array({"a"})},
      {"ozl_api_key", "key\nX-Injected: 1"},
  };
  for (const auto& [key, value] : refused) {
    ordered_json map = page_map();
    map["Section1"][key] = value;
    try {
      EditedSettings::read(map);
      ADD_FAILURE() << key << " " << value.dump() << " was taken";
    } catch (const Failure& failure) {
      // The Failure text must name the offending key.
      EXPECT_NE(std::string(failure.what()).find(key), std::string::npos) << failure.what();
    }
  }
  ordered_json missing = page_map();
  // A missing key also refuses the map, and so do a map without Section1 and an array in place of
  // an object.
  missing["Section1"].erase("instance_id");
  EXPECT_THROW(EditedSettings::read(missing), Failure);
  EXPECT_THROW(EditedSettings::read(ordered_json{{"Section2", page_map()["Section1"]}}), Failure);
  EXPECT_THROW(EditedSettings::read(ordered_json::array()), Failure);
}

TEST(SettingsExchange, TheReplacedValuesPutTheSettingsBack) {
  Settings settings;
  settings.email_pwd = "old";
  settings.upload_ftp_port = std::nullopt;
  settings.audio_threshold = 12;
  const Settings before = settings;
  // apply_to returns what it overwrote, so applying that result puts the old values back.
  const EditedSettings replaced = EditedSettings::read(page_map()).apply_to(settings);
  ASSERT_NE(settings, before);
  settings.audio_threshold = 40;  // changed meanwhile by the squelch slider: not one of the 26
  // The undo writes only the 26 edited keys, so the threshold keeps the 40 set meanwhile instead
  // of going back to 12.
  replaced.apply_to(settings);
  Settings expected = before;
  expected.audio_threshold = 40;
  EXPECT_EQ(settings, expected);
}

TEST(SettingsExchange, TheGuiCertificateFilesTravelInTheKorvaneMemberWhenSent) {
  Settings before;
  before.tls_certificate = "/etc/korvane/gui.crt";
  before.tls_key = "/etc/korvane/gui.key";
  // A page that sends no [Korvane] member, as older pages do, leaves them.
  const Settings untouched = applied(page_map(), before);
  EXPECT_EQ(untouched.tls_certificate, "/etc/korvane/gui.crt");
  EXPECT_EQ(untouched.tls_key, "/etc/korvane/gui.key");

  ordered_json map = page_map();
  // before never sets serve_gui, so it stays at its default 0 even though the member sends "1".
  map["Korvane"] = {{"tls_certificate", "certs/station7.pem"}, {"tls_key", ""}, {"serve_gui", "1"}};
  const Settings after = applied(map, before);
  EXPECT_EQ(after.tls_certificate, "certs/station7.pem");
  EXPECT_EQ(after.tls_key, "");
  EXPECT_EQ(after.serve_gui, 0) << "not a setting the page edits";
  Settings put_back = before;
  // Applying the map and then applying what that replaced restores before, including the emptied
  // tls_key.
  EditedSettings::read(map).apply_to(put_back).apply_to(put_back);
  EXPECT_EQ(put_back, before);

  // A line break followed by a section header, an array, and a plain string in place of an object
  // are each refused.
  for (const ordered_json& korvane : {ordered_json{{"tls_key", "gui.key\n[Section1]"}},
                                      ordered_json{{"tls_certificate", ordered_json::array({"a"})}},
                                      ordered_json("tls_key = gui.key")}) {
    ordered_json refused = page_map();
    refused["Korvane"] = korvane;
    EXPECT_THROW(EditedSettings::read(refused), Failure) << korvane.dump();
  }
}

TEST(SettingsExchange, TheWebhooksTravelInTheChannelsMemberWhenSent) {
  Settings before;
  before.webhook_urls = "https://board.county.example/k";
  EXPECT_EQ(applied(page_map(), before).webhook_urls, "https://board.county.example/k") << "an older page";

  ordered_json map = page_map();
  map["Channels"] = {{"webhook_urls", "https://hooks.example.org/7"}, {"webhook_secret", "s3cret"}};
  const Settings after = applied(map, before);
  EXPECT_EQ(after.webhook_urls, "https://hooks.example.org/7");
  EXPECT_EQ(after.webhook_secret, "s3cret");

  // Channels follows the same rules: a line break inside a value and a string in place of an
  // object are both refused.
  for (const ordered_json& channels : {ordered_json{{"webhook_urls", "https://a.test\n[Section1]"}},
                                       ordered_json("webhook_urls = https://a.test")}) {
    ordered_json refused = page_map();
    refused["Channels"] = channels;
    EXPECT_THROW(EditedSettings::read(refused), Failure) << channels.dump();
  }
}

TEST(SettingsExchange, TheMapShowsTheStoredFileWithCredentialsInThePagesForms) {
  test_support::TempDir dir;
  CredentialVault vault = CredentialVault::open(dir / "config.key");
  // Creates the key that protect below uses to store the credentials.
  vault.create_key();
  // The file mixes protected credentials, one password in the older Base64 form, the "none"
  // spelling of instance_id, and a custom_key the settings do not know.
  const SettingsFile config = SettingsFile::parse(
      "[Section1]\n"
      "tone_offset = 0\n"
      "email_pwd = " + vault.protect("übergeheim") + "\n"
      "upload_ftp_password = c2VjcmV0\n"  // an older file's Base64 form
      "ozl_api_key = " + vault.protect("api-Key-1") + "\n"
      "instance_id = none\n"
      "custom_key = kept\n"
      "[Korvane]\n"
      "serve_gui = 1\n"
      "gui_password = " + vault.protect("gui secret") + "\n"
      "[Channels]\n"
      "webhook_secret = " + vault.protect("hook secret") + "\n");
  Settings in_use;
  in_use.email_user = "station@example.org";
  in_use.email_port = 2525;
  in_use.upload_ftp_port = std::nullopt;
  // The last argument gives the input device names and then the output ones.
  const ordered_json map = settings_map(config, vault, in_use, {{"pulse", "USB Audio"}, {"pulse"}});

  const ordered_json& section = map["Section1"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : section.items()) keys.push_back(key);
  // The file's keys in file order, then the settings it lacks, then the devices.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
            (std::vector<std::string>{"tone_offset", "email_pwd", "upload_ftp_password", "ozl_api_key", "instance_id",
                                      "custom_key"}));
  // 6 keys from the file, plus the 21 of the 26 edited keys the file lacks (five of its six keys
  // are edited ones, custom_key is not), plus 2 device lists, makes 29.
  EXPECT_EQ(keys.size(), 6u + (26u - 5u) + 2u);
  EXPECT_EQ(keys.back(), "Output Devices");
  // Credentials come out of the vault in the page's forms: the email password as Base64 and the
  // API key as plain text.
  EXPECT_EQ(section["email_pwd"], "w7xiZXJnZWhlaW0=");
  EXPECT_EQ(section["upload_ftp_password"], "c2VjcmV0");
  EXPECT_EQ(section["ozl_api_key"], "api-Key-1");
  EXPECT_EQ(section["email_user"], "station@example.org");
  // Keys the file lacks are filled from in_use as text, and the unset FTP port becomes an empty
  // string.
  EXPECT_EQ(section["email_port"], "2525");
  EXPECT_EQ(section["upload_ftp_port"], "");
  EXPECT_EQ(section["update_interval"], "60.0");
  EXPECT_EQ(section["Input Devices"], ordered_json({"pulse", "USB Audio"}));
  // Korvane shows serve_gui but not gui_password, while Channels shows webhook_secret in readable
  // form.
  EXPECT_EQ(map["Korvane"], ordered_json({{"serve_gui", "1"}}));
  EXPECT_EQ(map["Channels"], ordered_json({{"webhook_secret", "hook secret"}})) << "in the form the page edits";

  // What the page gets, sent back unchanged, is what is stored and in use.
  Settings expected = in_use;
  expected.email_pwd = "übergeheim";
  expected.upload_ftp_password = "secret";
  expected.ozl_api_key = "api-Key-1";
  expected.webhook_secret = "hook secret";
  // applied starts from a default Settings, so matching in_use plus the four credentials shows
  // that the map carries every edited value.
  EXPECT_EQ(applied(map), expected);

  // A file without Section1 is refused.
  EXPECT_THROW(settings_map(SettingsFile::parse("[Korvane]\nserve_gui = 1\n"), vault, in_use, {}), Failure);
}

// Every setting the page edits reaches the page from a saved config.cfg and
// comes back as it was, and the page's field list offers each in its section.
TEST(SettingsExchange, EveryEditedSettingMakesTheRoundTripThroughThePage) {
  test_support::TempDir dir;
  const auto config = dir / "config.cfg";
  CredentialVault vault = CredentialVault::open(dir / "config.key");
  const Settings values = test_support::table_settings();
  test_support::write_file(config, "[Section1]\n");
  SharedSettings shared(values);
  // The file starts with only a Section1 header, and write_config stores every value through the
  // vault.
  write_config(shared, config, vault);

  // in_use is a default Settings here, so the values must come from the file that was written.
  const ordered_json map = settings_map(SettingsFile::read(config), vault, Settings{}, {});
  const Settings back = applied(map);
  std::map<std::string, std::string> offered;  // key -> section, from the field list
  for (const auto& group : settings_page_fields()) {
    for (const auto& field : group["fields"]) {
      // Each key may appear only once in the page's field list.
      EXPECT_TRUE(offered.emplace(field["key"], field["section"]).second) << field.dump();
    }
  }
  for (const ConfigRow& row : config_rows()) {
    if (!row.edited) continue;
    SCOPED_TRACE(setting_name(row));
    // row.member is a variant of pointers to Settings fields, and visit compares that field in
    // back and values whatever its type.
    EXPECT_TRUE(std::visit([&](auto member) { return back.*member == values.*member; }, row.member));
    // offered[] inserts an empty section for a key the field list lacks, so a missing key fails
    // here too.
    EXPECT_EQ(offered[std::string(row.key)], row.section);
  }
}

}  // namespace
}  // namespace korvane
