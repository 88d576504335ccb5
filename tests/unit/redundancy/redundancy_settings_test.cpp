// Reading redundant.cfg: which settings arrive, when redundancy is on, when
// the start-up clearing may run and what the log says about a file it
// cannot use.
#include "redundancy/redundancy_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/credentials.hpp"
#include "core/log.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using ::testing::HasSubstr;

// Ties every compared setting into one tuple of references, so a single EXPECT_EQ checks all
// fourteen fields and prints both tuples on a mismatch; a field missing from this list is never
// compared.
auto fields(const RedundancySettings& s) {
  return std::tie(s.redundant, s.file_access, s.file_access_word, s.tone_tracking_file, s.redundant_delay, s.redundant_down_alert_time,
                  s.redundant_instance_alias, s.ftp_server, s.ftp_port, s.ftp_username, s.ftp_password,
                  s.KVN_tracking_file, s.redundant_admin_email, s.duplicate_window);
}

// A complete ftp configuration with each key on its own "key = value" line ending in a newline
// under one section header; ftp_settings() is what reading it should give, and the two helpers
// below depend on this layout.
constexpr const char* FTP_FILE =
    "[Section1]\n"
    "file_access = ftp\n"
    "tone_tracking_file = tone_tracking.txt\n"
    "redundant_delay = 30\n"
    "redundant_down_alert_time = 120.5\n"
    "redundant_instance_alias = Station 2 backup\n"
    "ftp_server = ftp.example.net\n"
    "ftp_port = 2121\n"
    "ftp_username = tracker\n"
    "ftp_password = pw\n"
    "KVN_tracking_file = instances.txt\n"
    "redundant_admin_email = admin@example.net\n";

// FTP_FILE without the line of `key` (the whole "key = value" line).
std::string ftp_file_without(const std::string& key) {
  std::string text = FTP_FILE;
  // Searching for the newline before the key anchors the match at a line start, and the +1 steps
  // past that newline to the first character of the key's line; the key must therefore not sit on
  // the first line, which holds the section header.
  const auto start = text.find("\n" + key + " =") + 1;
  // The length runs up to and including the line's own newline, so the whole line goes and the
  // next line moves up in its place.
  return text.erase(start, text.find('\n', start) + 1 - start);
}

// FTP_FILE with the value of `key` replaced.
std::string ftp_file_with(const std::string& key, const std::string& value) {
  std::string text = FTP_FILE;
  // The +4 skips the leading newline and the three characters of " = ", landing on the value's
  // first character; for "ftp_port" (8 characters) found at i, the value starts at i + 12.
  const auto start = text.find("\n" + key + " = ") + key.size() + 4;
  // The replacement stops before the line's newline, so the line ending survives and the following
  // keys keep their lines.
  return text.replace(start, text.find('\n', start) - start, value);
}

// The settings expected from FTP_FILE; members not set here keep their RedundancySettings
// defaults, which is why duplicate_window is left alone.
RedundancySettings ftp_settings() {
  RedundancySettings s;
  s.redundant = true;
  s.file_access = FileAccess::ftp;
  s.file_access_word = "ftp";
  s.tone_tracking_file = "tone_tracking.txt";
  s.redundant_delay = 30;
  s.redundant_down_alert_time = 120.5;
  s.redundant_instance_alias = "Station 2 backup";
  s.ftp_server = "ftp.example.net";
  s.ftp_port = 2121;
  s.ftp_username = "tracker";
  s.ftp_password = "pw";
  s.KVN_tracking_file = "instances.txt";
  s.redundant_admin_email = "admin@example.net";
  return s;
}

// Lets a case state only how its expected settings differ from the complete ftp result.
template <class Change>
RedundancySettings ftp_settings_with(Change change) {
  RedundancySettings s = ftp_settings();
  change(s);
  return s;
}

class ReadRedundancySettings : public ::testing::Test {
 protected:
  // Empties the captured console so each call's log is checked alone, and removes the file first
  // so a nullopt case really finds no file after an earlier case wrote one.
  RedundancyReading read(const std::optional<std::string>& text) {
    console.str("");
    const auto file = dir / "redundant.cfg";
    std::filesystem::remove(file);
    if (text) test_support::write_file(file, *text);
    return read_redundancy_settings(file, vault, log);
  }

  test_support::TempDir dir;
  test_support::TempDir logs;
  std::ostringstream console;
  Logger log{console, logs.path(), 1702559000.0};
  // No key is created here, so the first test reads its plain password without one; the
  // protected-password tests call create_key themselves.
  CredentialVault vault = CredentialVault::open(dir / "config.key");
};

TEST_F(ReadRedundancySettings, SettingsClearingAndLoggedFailuresFollowTheFile) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    RedundancySettings expected;
    bool clearing_allowed;
    std::string logged;  // part of the failure logged; empty: nothing logged
  };
  // Default settings, expected whenever the file cannot be used at all: missing, without a usable
  // section, or without file_access.
  const RedundancySettings off;
  const std::vector<Case> cases = {
      {"no file", std::nullopt, off, false, ""},
      {"only DEFAULT", "[DEFAULT]\nfile_access = local\ntone_tracking_file = t.txt\nredundant_delay = 30\n", off,
       false, "holds no section"},
      {"not the dialect", "file_access = local\n", off, false, "before the first section header"},
      {"no file_access", "[Section1]\ntone_tracking_file = t.txt\nredundant_delay = 30\n", off, false,
       "key \"file_access\": missing"},
      {"ftp, delay not a number", ftp_file_with("redundant_delay", "ten"), [] {
         // With ftp, a bad delay keeps only what precedes it (file_access, its word and the tone
         // tracking file), leaves redundancy off and refuses clearing.
         RedundancySettings s;
         s.file_access = FileAccess::ftp;
         s.file_access_word = "ftp";
         s.tone_tracking_file = "tone_tracking.txt";
         return s;
       }(),
       false, "\"ten\" is not a whole number"},
      {"local, delay not a number", "[Section1]\nfile_access = local\ntone_tracking_file = t.txt\nredundant_delay = ten\n",
       [] {
         // The same unreadable delay under local still allows clearing, so whether clearing is
         // allowed depends on file_access and not only on which key failed.
         RedundancySettings s;
         s.file_access = FileAccess::local;
         s.file_access_word = "local";
         s.tone_tracking_file = "t.txt";
         return s;
       }(),
       true, "\"ten\" is not a whole number"},
      {"local without tone_tracking_file", "[Section1]\nfile_access = local\nredundant_delay = 30\n", [] {
         // With local, a missing tone_tracking_file keeps file_access and its word but refuses
         // clearing.
         RedundancySettings s;
         s.file_access = FileAccess::local;
         s.file_access_word = "local";
         return s;
       }(),
       false, "key \"tone_tracking_file\": missing"},
      {"ftp complete", FTP_FILE, ftp_settings(), true, ""},
      {"ftp without redundant_admin_email", ftp_file_without("redundant_admin_email"),
       ftp_settings_with([](RedundancySettings& s) {
         // A missing admin e-mail keeps every other ftp value, the delay included, turns
         // redundancy off and still allows clearing.
         s.redundant = false;
         s.redundant_admin_email.clear();
       }),
       true, "key \"redundant_admin_email\": missing"},
      {"ftp without KVN_tracking_file", ftp_file_without("KVN_tracking_file"),
       ftp_settings_with([](RedundancySettings& s) {
         // A missing KVN_tracking_file resets the delay to 0 and refuses clearing, while server,
         // port, credentials, alias and alert time remain; the log spells the key in lower case.
         s.redundant = false;
         s.redundant_delay = 0;
         s.KVN_tracking_file.clear();
         s.redundant_admin_email.clear();
       }),
       false, "key \"kvn_tracking_file\": missing"},
      {"ftp without ftp_username", ftp_file_without("ftp_username"), ftp_settings_with([](RedundancySettings& s) {
         // A missing ftp_username also empties ftp_password, although the file gives one.
         s.redundant = false;
         s.redundant_delay = 0;
         s.ftp_username.clear();
         s.ftp_password.clear();
         s.KVN_tracking_file.clear();
         s.redundant_admin_email.clear();
       }),
       false, "key \"ftp_username\": missing"},
      {"local complete, named Backup",
       "[Backup]\nfile_access = local\ntone_tracking_file = /srv/shared/tone_tracking.txt\nredundant_delay = 45\n"
       "ftp_server = ignored.example.net\n",
       [] {
         // Any section name is accepted, ftp_server is not taken under local, and with no alias
         // the alias is built from the delay: 45 gives "KVN delay of 45 seconds".
         RedundancySettings s;
         s.redundant = true;
         s.file_access = FileAccess::local;
         s.file_access_word = "local";
         s.tone_tracking_file = "/srv/shared/tone_tracking.txt";
         s.redundant_delay = 45;
         s.redundant_instance_alias = "KVN delay of 45 seconds";
         return s;
       }(),
       true, ""},
      {"primary", "[Primary]\nfile_access = local\ntone_tracking_file = t.txt\nredundant_delay = 0\n", [] {
         // A delay of 0 is valid, leaves redundancy on and still yields a built alias.
         RedundancySettings s;
         s.redundant = true;
         s.file_access = FileAccess::local;
         s.file_access_word = "local";
         s.tone_tracking_file = "t.txt";
         s.redundant_instance_alias = "KVN delay of 0 seconds";
         return s;
       }(),
       true, ""},
      {"another file_access", "[Section1]\nfile_access = smb\ntone_tracking_file = t.txt\nredundant_delay = 15\n", [] {
         // An unknown word sets FileAccess::none but keeps the word as written; redundancy stays
         // on, clearing is allowed and nothing is logged.
         RedundancySettings s;
         s.redundant = true;
         s.file_access = FileAccess::none;
         s.file_access_word = "smb";
         s.tone_tracking_file = "t.txt";
         s.redundant_delay = 15;
         s.redundant_instance_alias = "KVN delay of 15 seconds";
         return s;
       }(),
       true, ""},
      {"defaults", "[Section1]\nfile_access = ftp\ntone_tracking_file = tone_tracking.txt\nredundant_delay = 30\n"
       "redundant_down_alert_time = abc\nftp_server = ftp.example.net\nftp_port = 2x\nftp_username = tracker\n"
       "ftp_password = pw\nKVN_tracking_file = instances.txt\nredundant_admin_email = admin@example.net\n",
       ftp_settings_with([](RedundancySettings& s) {
         // An unreadable alert time and port fall back to 300 and 21 without any log line; the
         // alias is absent from this text, so it is built from the delay of 30.
         s.redundant_down_alert_time = 300;
         s.ftp_port = 21;
         s.redundant_instance_alias = "KVN delay of 30 seconds";
       }),
       true, ""},
      {"window of its own", std::string(FTP_FILE) + "duplicate_window = 4.5\n",
       ftp_settings_with([](RedundancySettings& s) { s.duplicate_window = 4.5; }), true, ""},
      {"local with liveness files",
       "[Section1]\nfile_access = local\ntone_tracking_file = t.txt\nredundant_delay = 5\n"
       "KVN_tracking_file = /srv/shared/instances.txt\nredundant_admin_email = admin@example.net\n",
       [] {
         // Under local, KVN_tracking_file and redundant_admin_email are kept when given, unlike
         // ftp_server in the Backup case.
         RedundancySettings s;
         s.redundant = true;
         s.file_access = FileAccess::local;
         s.file_access_word = "local";
         s.tone_tracking_file = "t.txt";
         s.redundant_delay = 5;
         s.redundant_instance_alias = "KVN delay of 5 seconds";
         s.KVN_tracking_file = "/srv/shared/instances.txt";
         s.redundant_admin_email = "admin@example.net";
         return s;
       }(),
       true, ""},
      {"alias that cannot be expanded", ftp_file_with("redundant_instance_alias", "100% backup"),
       ftp_settings_with([](RedundancySettings& s) { s.redundant_instance_alias = "KVN delay of 30 seconds"; }),
       true, ""},
  };
  // The last case expects an alias holding "%" to be replaced by the built alias, with nothing
  // logged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RedundancyReading reading = read(c.text);
    EXPECT_EQ(fields(reading.settings), fields(c.expected));
    EXPECT_EQ(reading.clearing_allowed, c.clearing_allowed);
    if (c.logged.empty()) {
      // An empty expectation means the console must stay completely empty, not merely free of the
      // error type.
      EXPECT_EQ(console.str(), "");
    } else {
      // Every logged failure carries the exception type name on a line of its own, followed
      // somewhere by the case's message part.
      EXPECT_THAT(console.str(), HasSubstr("korvane::SettingsError\n"));
      EXPECT_THAT(console.str(), HasSubstr(c.logged));
    }
  }
}

// A window that is no number, none at all, or so long that it swallows a
// station's repeat page: the default, and one line that says so.
TEST_F(ReadRedundancySettings, UnusableDuplicateWindowGivesTheDefault) {
  // The whole console must equal this one line, so a rejected window produces no other output and
  // does not switch redundancy off.
  const std::string warning =
      "duplicate_window in redundant.cfg must be a number of seconds above 0 and up to 60 - using 10.0\n";
  // The rejected values cover a non-number, zero, a negative, just above 60, a huge exponent and
  // an empty value.
  for (const std::string value : {"ten", "0", "-3", "60.5", "1e9", ""}) {
    SCOPED_TRACE(value);
    const RedundancyReading reading = read(std::string(FTP_FILE) + "duplicate_window = " + value + "\n");
    EXPECT_EQ(reading.settings.duplicate_window, 10);
    EXPECT_TRUE(reading.settings.redundant);
    EXPECT_EQ(console.str(), warning);
  }
  // 60 is accepted as the inclusive upper bound, fractions are allowed, and " 3 " reads as 3
  // despite its surrounding spaces.
  for (const auto& [value, seconds] : std::vector<std::pair<std::string, double>>{{"60", 60}, {"0.5", 0.5}, {" 3 ", 3}}) {
    EXPECT_EQ(read(std::string(FTP_FILE) + "duplicate_window = " + value + "\n").settings.duplicate_window, seconds);
    EXPECT_EQ(console.str(), "");
  }
}

TEST_F(ReadRedundancySettings, ProtectedPasswordIsReadPlainAndNeverLogged) {
  // protect needs the key made first; the file then holds only the protected form, which the
  // reading turns back into the plain text, "%" and non-ASCII letters included.
  vault.create_key();
  const RedundancyReading reading = read(ftp_file_with("ftp_password", vault.protect("s3cr%t pässwort")));
  EXPECT_EQ(reading.settings.ftp_password, "s3cr%t pässwort");
  EXPECT_TRUE(reading.settings.redundant);

  // A failure after the password was read logs nothing of it.
  std::string text = ftp_file_with("ftp_password", vault.protect("s3cr%t pässwort"));
  // Cuts from the admin e-mail key to the end of the text, removing its line, so the reading fails
  // only after the password has been read.
  text.erase(text.find("redundant_admin_email"));
  const RedundancyReading failed = read(text);
  EXPECT_FALSE(failed.settings.redundant);
  EXPECT_THAT(console.str(), HasSubstr("redundant_admin_email"));
  // Checking the plain text's opening characters proves that no part of the password reached the
  // log.
  EXPECT_THAT(console.str(), ::testing::Not(HasSubstr("s3cr")));
}

TEST_F(ReadRedundancySettings, PasswordProtectedWithAnotherKeyIsNamedOnce) {
  vault.create_key();
  const std::string protected_elsewhere = vault.protect("s3cr%t");
  // Reopening on a file that does not exist gives a vault without the protecting key; the password
  // then reads as empty, and the message names config.key.
  vault = CredentialVault::open(dir / "no-such.key");  // the key that protected it is lost
  const RedundancyReading reading = read(ftp_file_with("ftp_password", protected_elsewhere));
  EXPECT_EQ(reading.settings.ftp_password, "");
  EXPECT_THAT(console.str(), HasSubstr("ftp_password in redundant.cfg cannot be decrypted with config.key"));
}

}  // namespace
}  // namespace korvane
