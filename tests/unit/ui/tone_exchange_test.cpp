/*
 * Exercises the tone-map exchange: turning a JSON map of tone sections into config text, saving it
 * plain or DES-encrypted in the working folder, reading it back as a map of strings, showing where
 * the remote source is, and cutting long values for messages. The fixture gives each test a fresh
 * temporary folder and a logger that writes into an in-memory console, so tests can check both the
 * files and the log text. Encrypted calls share a working file, temp.tmp, which tests check is
 * gone afterwards. A file size limit makes writes fail the way they do on a full disk.
 */
#include "ui/tone_exchange.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/settings_file.hpp"
#include "tones/tone_cipher.hpp"
#include "ui/exchanged_value.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using nlohmann::ordered_json;

// Eight characters, the length encrypted saves and reads accept; the tests use it wherever a valid
// key is needed.
constexpr const char* KEY = "k3yK3y!!";
// Log lines the exchange writes when a key has the wrong length and when decryption yields no
// readable text; tests search the console for them.
constexpr const char* WRONG_LENGTH_LINE = "Decryption Error Key Length Incorrect - Must be Exactly 8 Characters";
constexpr const char* UNREADABLE_LINE = "Decryption Error Error Decrypting File - Please Check Key";

// A section with a non-ASCII description, a tone given as text, one as a number and an integer
// length; read back, each value becomes its text, e.g. 1472.9 becomes "1472.9" and 1 becomes "1".
const ordered_json ENGINE_5 = {{"description", "Engine 5 – Süd"}, {"atone", "853.2"}, {"btone", 1472.9},
                               {"atonelength", 1}, {"exclude_from", "22:00"}};

class ToneExchangeTest : public ::testing::Test {
 protected:
  // Built anew on each call from the fixture's logger and folder, so every exchange call in a test
  // writes into the same log and folder.
  ToneFiles files() { return {log, dir.path()}; }
  std::string logged() const { return console.str(); }
  std::string file_text(const std::string& name) const { return test_support::read_file(dir / name); }
  // temp.tmp is the working file that encrypted calls share; it must be gone after each call,
  // whether the call succeeded or failed.
  bool working_file_left() const { return std::filesystem::exists(dir / "temp.tmp"); }

  // Declared before console and log: log takes dir.path() in its initializer, and members are
  // built in declaration order.
  test_support::TempDir dir;
  std::ostringstream console;
  Logger log{console, dir.path(), now_seconds()};
};

TEST(ToneMap, SectionsAreNamedAndOrderedByKindAndNumber) {
  const ordered_json map = {{"Longtone2", {{"longtone", "1200"}}},
                            {"Tone10", {{"atone", 600}, {"Btone", "700"}, {"tone_tolerance", 0.02}}},
                            {"Tone2", {{"description", "Two"}, {"atonelength", 1.0}}},
                            {"Longtone1", {{"longtone", 900.5}}}};
  EXPECT_EQ(tone_config_from_map(map).to_text(),
            "[Tone2]\ndescription = Two\natonelength = 1.0\n\n"
            "[Tone10]\natone = 600\nbtone = 700\ntone_tolerance = 0.02\n\n"
            "[Longtone1]\nlongtone = 900.5\n\n"
            "[Longtone2]\nlongtone = 1200\n\n");
}

TEST(ToneMap, NamesOutsideTheRuleAndValuesAFileCannotHoldAreRefused) {
  // Each bad name is paired with a valid Tone1, so the refusal comes from the name alone: leading
  // zeros, numbers from 500 up, missing or signed numbers, spaces, wrong case, unknown kinds and a
  // number too long to fit.
  for (const char* name : {"Tone01", "Tone512", "Tone500", "Tone", "Tone-1", "Tone 1", "Tone1 ", "tone1", "Longtone",
                           "Longtone01", "Longtone+3", "LONGTONE3", "Alarm", "Longtone99999999999999999999999"}) {
    EXPECT_THROW(tone_config_from_map({{"Tone1", ENGINE_5}, {name, ENGINE_5}}), Failure) << name;
  }
  // The accepted edges: Tone0 and Tone499, and Longtone takes at least 1000.
  EXPECT_NO_THROW(tone_config_from_map({{"Tone0", ENGINE_5}, {"Tone499", ENGINE_5}, {"Longtone1000", ENGINE_5}}));

  // Values a line-based file cannot hold (line breaks, carriage returns, a percent sign), values
  // that are neither text nor number, text with a leading space, and keys that are empty or would
  // form a separator or section line.
  const struct {
    const char* key;
    ordered_json value;
  } refused[] = {{"description", "two\nlines"}, {"description", "cr\r"},  {"description", "100% sure"},
                 {"atone", true},               {"atone", nullptr},       {"atone", ordered_json::array()},
                 {"atone", " 853.2"},           {"a = b", "1"},           {"", "1"},
                 {"[Tone3]\natone", "1"}};
  for (const auto& [key, value] : refused) {
    EXPECT_THROW(tone_config_from_map({{"Tone1", {{key, value}}}}), Failure) << key << " " << value.dump();
  }
  // A section that is not an object is refused, and so is a top-level map that is not an object.
  EXPECT_THROW(tone_config_from_map({{"Tone1", "not keys"}}), Failure);
  EXPECT_THROW(tone_config_from_map(ordered_json::array()), Failure);
}

TEST_F(ToneExchangeTest, APlainSaveReadsBackAndOnlyTonesCfgIsLive) {
  const ordered_json map = {{"Tone1", ENGINE_5}, {"Longtone1", {{"description", "Siren"}, {"longtone", "1200"}}}};
  // Only a plain save of tones.cfg returns true, which marks the map as live; county.cfg gets the
  // same bytes but returns false.
  EXPECT_TRUE(save_tone_map(files(), map, "tones.cfg", ""));
  EXPECT_FALSE(save_tone_map(files(), map, "county.cfg", ""));
  EXPECT_EQ(file_text("tones.cfg"), file_text("county.cfg"));
  const ordered_json stored = {
      {"Tone1",
       {{"description", "Engine 5 – Süd"}, {"atone", "853.2"}, {"btone", "1472.9"}, {"atonelength", "1"},
        {"exclude_from", "22:00"}}},
      {"Longtone1", {{"description", "Siren"}, {"longtone", "1200"}}}};
  EXPECT_EQ(read_tone_map(files(), "tones.cfg", ""), stored);
  // The received map and each value are logged.
  EXPECT_NE(logged().find("Tone1\natone\natone 853.2\n"), std::string::npos) << logged();
  // A missing file reads as an empty object instead of throwing.
  EXPECT_EQ(read_tone_map(files(), "missing.cfg", ""), ordered_json::object());
}

TEST_F(ToneExchangeTest, AnEncryptedSaveRoundTripsWithTheSameKeyAndIsNeverLive) {
  const ordered_json map = {{"Tone3", ENGINE_5}};
  // An encrypted save is never live, even under the name tones.cfg.
  EXPECT_FALSE(save_tone_map(files(), map, "tones.cfg", KEY));
  const std::string stored = file_text("tones.cfg");
  // The ciphertext shows no plain value, and its length is a whole number of 8-byte DES blocks.
  EXPECT_EQ(stored.find("853.2"), std::string::npos);
  EXPECT_EQ(stored.size() % 8, 0u);
  // Decrypting with the same key gives back the config text, whose first 8 bytes are the section
  // header.
  EXPECT_EQ(decrypt_tone_text(stored, KEY).substr(0, 8), "[Tone3]\n");
  const ordered_json read = read_tone_map(files(), "tones.cfg", KEY);
  // Reading decrypts, parses and maps the text, so the result must equal the same map passed
  // through config text and the settings parser.
  EXPECT_EQ(read, tone_map(SettingsFile::parse(tone_config_from_map(map).to_text())));
  EXPECT_EQ(read["Tone3"]["description"], "Engine 5 – Süd");
  EXPECT_FALSE(working_file_left());
}

TEST_F(ToneExchangeTest, KeysOfTheWrongLengthSaveNothingAndReadNothing) {
  test_support::write_file(dir / "tones.cfg", "[Tone1]\natone = 600\n");
  const ordered_json map = {{"Tone1", ENGINE_5}};
  // A 7-character key fails the save and logs WRONG_LENGTH_LINE.
  EXPECT_THROW(save_tone_map(files(), map, "tones.cfg", "seven77"), Failure);
  EXPECT_NE(logged().find(WRONG_LENGTH_LINE), std::string::npos);
  // 8 characters, 9 bytes: no DES key.
  EXPECT_THROW(save_tone_map(files(), map, "tones.cfg", "schlüsse"), Failure);
  // Neither refused save changes the existing file or leaves temp.tmp behind.
  EXPECT_EQ(file_text("tones.cfg"), "[Tone1]\natone = 600\n");
  EXPECT_FALSE(working_file_left());

  // Clears the console so the next search sees only what this read logs.
  console.str("");
  // Unlike the save, a read with a wrong-length key does not throw; it returns an empty map.
  EXPECT_EQ(read_tone_map(files(), "tones.cfg", "seven77"), ordered_json::object());
  EXPECT_NE(logged().find(WRONG_LENGTH_LINE), std::string::npos);
}

TEST_F(ToneExchangeTest, AFileThatDoesNotDecryptGivesAnEmptyMap) {
  // Plain text of a length DES takes: it decrypts to bytes that are no text.
  test_support::write_file(dir / "plain.cfg", "[Tone1]\natone = 600\nbtone = 700\n\n\n\n\n\n\n\n\n");
  // 8 + 12 + 12 + 8 = 40 bytes, a whole number of blocks, so decryption runs and fails only on
  // what it produces.
  ASSERT_EQ(file_text("plain.cfg").size() % 8, 0u);
  EXPECT_EQ(read_tone_map(files(), "plain.cfg", KEY), ordered_json::object());
  EXPECT_NE(logged().find(UNREADABLE_LINE), std::string::npos);

  save_tone_map(files(), {{"Tone1", ENGINE_5}}, "county.cfg", KEY);
  console.str("");
  // Real ciphertext read with a different 8-character key is unreadable too.
  EXPECT_EQ(read_tone_map(files(), "county.cfg", "wrongKey"), ordered_json::object());
  EXPECT_NE(logged().find(UNREADABLE_LINE), std::string::npos);

  // A length DES cannot take: the reason is logged, there is nothing to parse.
  test_support::write_file(dir / "odd.cfg", "[Tone1]\natone = 6\n");
  console.str("");
  // 18 bytes (8 for the header line, 10 for the atone line) is not a multiple of 8, so the read
  // stops before decrypting and logs that reason instead of UNREADABLE_LINE.
  EXPECT_EQ(read_tone_map(files(), "odd.cfg", KEY), ordered_json::object());
  EXPECT_NE(logged().find("multiple of 8"), std::string::npos) << logged();
  EXPECT_EQ(logged().find(UNREADABLE_LINE), std::string::npos);
  EXPECT_FALSE(working_file_left());
}

// The map is logged before it is checked: a line break in a name or value
// must not start a log line of its own.
TEST_F(ToneExchangeTest, ARefusedMapCannotWriteLinesOfItsOwnIntoTheLog) {
  // Line breaks in the section name, the key and the value at once; the map is refused because
  // none of them may hold one.
  const ordered_json map = {{"Tone1\nforged section", {{"atone\nforged key", "1\nforged value"}}}};
  EXPECT_THROW(save_tone_map(files(), map, "tones.cfg", ""), Failure);
  EXPECT_EQ(logged().find("\nforged"), std::string::npos) << logged();
  // The log quotes the key and value in JSON form, so each line break appears as an escaped \n.
  EXPECT_NE(logged().find(R"("atone\nforged key" "1\nforged value")"), std::string::npos) << logged();
}

TEST_F(ToneExchangeTest, OnlyToneFilesOfTheWorkingDirectoryAreOpened) {
  test_support::write_file(dir / "config.cfg", "[Section1]\ntone_offset = 0\n");
  // Paths leaving the folder, empty and dot names, and the folder's reserved files (settings, key,
  // remote, redundant and working files) are refused for both saving and reading.
  for (const char* name : {"../tones.cfg", "sub/tones.cfg", "/etc/passwd", "", ".", "..", "config.cfg", "config.key",
                           "remote.cfg", "redundant.cfg", "temp", "temp.tmp"}) {
    EXPECT_THROW(save_tone_map(files(), {{"Tone1", ENGINE_5}}, name, ""), Failure) << name;
    EXPECT_THROW(read_tone_map(files(), name, ""), Failure) << name;
  }
  // The refused calls leave config.cfg untouched and write nothing into the parent folder.
  EXPECT_EQ(file_text("config.cfg"), "[Section1]\ntone_offset = 0\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "tones.cfg"));
  // Other files of the folder can be read as tone files (a county's file
  // under its own name), but only a .cfg file is written.
  for (const char* name : {"korvane.png", "county.des", "tones.cfg.bak", "tones", "Tones.CFG"}) {
    test_support::write_file(dir / name, "[Tone1]\natone = 600\n");
    // Both plain and encrypted saves are refused for each of these names, Tones.CFG included, and
    // the file keeps its text.
    EXPECT_THROW(save_tone_map(files(), {{"Tone1", ENGINE_5}}, name, ""), Failure) << name;
    EXPECT_THROW(save_tone_map(files(), {{"Tone1", ENGINE_5}}, name, KEY), Failure) << name;
    EXPECT_EQ(file_text(name), "[Tone1]\natone = 600\n") << name;
  }
  // A space in a .cfg name is allowed.
  EXPECT_NO_THROW(save_tone_map(files(), {{"Tone1", ENGINE_5}}, "county 7.cfg", ""));
}

TEST_F(ToneExchangeTest, ARefusedMapOrFileLeavesEverythingAsItWas) {
  test_support::write_file(dir / "tones.cfg", "[Tone1]\natone = 600\n");
  // The map is checked before anything is written: refused section names leave tones.cfg as it
  // was, for both plain and encrypted saves.
  EXPECT_THROW(save_tone_map(files(), {{"Tone01", ENGINE_5}}, "tones.cfg", ""), Failure);
  EXPECT_THROW(save_tone_map(files(), {{"Tone512", ENGINE_5}}, "tones.cfg", KEY), Failure);
  EXPECT_EQ(file_text("tones.cfg"), "[Tone1]\natone = 600\n");
  // A duplicate section, and a byte that is not UTF-8, each make the read throw.
  test_support::write_file(dir / "broken.cfg", "[Tone1]\natone = 600\n[Tone1]\n");
  EXPECT_THROW(read_tone_map(files(), "broken.cfg", ""), Failure);
  test_support::write_file(dir / "latin1.cfg", "[Tone1]\ndescription = L\xf6schzug\n");
  EXPECT_THROW(read_tone_map(files(), "latin1.cfg", ""), Failure);
}

// A file size limit fails every write past it as a full disk does.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, so a write past the limit fails with an error instead of ending the
  // test process; the previous handler is kept for the destructor.
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Only the soft limit is lowered and the hard limit stays, so the destructor can raise the
    // soft limit back.
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit is restored before the handler, so no write can meet the low limit while SIGXFSZ has
  // its old action again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int);
};

TEST_F(ToneExchangeTest, ADiskThatFillsDuringASaveLeavesTheOldFileByteForByte) {
  const std::string old_text = "[Tone1]\natone = 600\n";
  test_support::write_file(dir / "tones.cfg", old_text);
  ordered_json big = ordered_json::object();
  // 100 copies of ENGINE_5 make text far beyond the 512-byte limit, so both the plain and the
  // encrypted save fail partway.
  for (int n = 1; n <= 100; ++n) big["Tone" + std::to_string(n)] = ENGINE_5;
  for (const char* key : {"", KEY}) {
    {
      // Scoped so the limit is lifted before the file is read and the folder is listed.
      const FileSizeLimit full_disk(512);
      EXPECT_THROW(save_tone_map(files(), big, "tones.cfg", key), Failure) << key;
    }
    EXPECT_EQ(file_text("tones.cfg"), old_text) << key;
    std::vector<std::string> left;  // besides the log
    // Besides the log files only tones.cfg may remain: no half-written file and no temp.tmp.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("log_")) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{"tones.cfg"}) << key;
  }
}

// Encrypted calls share temp.tmp; run side by side, none may lose it to another.
TEST_F(ToneExchangeTest, EncryptedCallsTakeTurnsWithTheWorkingFile) {
  // Four threads, each with its own file name and section but the same key, save and read back ten
  // times; a throw, or a read without exactly one section, counts as a failure.
  std::vector<std::thread> callers;
  // Atomic because all four threads add to it.
  std::atomic<int> failures{0};
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&, caller] {
      const std::string name = "county" + std::to_string(caller) + ".cfg";
      const ordered_json map = {{"Tone" + std::to_string(caller + 1), ENGINE_5}};
      for (int round = 0; round < 10; ++round) {
        try {
          save_tone_map(files(), map, name, KEY);
          if (read_tone_map(files(), name, KEY).size() != 1) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(working_file_left());
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// remote.cfg's URL as the editor shows it: never a user, password, query or
// fragment, which may hold secrets.
TEST_F(ToneExchangeTest, TheRemoteSourceIsShownWithoutItsSecrets) {
  // Without remote.cfg there is no source to show.
  EXPECT_EQ(remote_tone_source(files()), std::nullopt);
  // User info up to the last @ before the host is dropped, along with the query and fragment; an @
  // in the path is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"https://county.example.org/tones/station7.des", "https://county.example.org/tones/station7.des"},
      {"https://crew:pw@county.example.org/t.cfg?token=s3cret#top", "https://county.example.org/t.cfg"},
      {"http://a@b@county.example.org", "http://county.example.org"},
      {"https://county.example.org/mail@home/t.cfg", "https://county.example.org/mail@home/t.cfg"},
  };
  for (const auto& [url, shown] : cases) {
    // The key line after URL must never appear in the answer.
    test_support::write_file(dir / "remote.cfg", std::string("[Remote]\nURL = ") + url + "\nkey = Secret#1\n");
    EXPECT_EQ(remote_tone_source(files()).value_or("none"), shown) << url;
  }
  // A remote.cfg with other entries but no URL gives no source.
  test_support::write_file(dir / "remote.cfg", "[Remote]\nProxy = http://proxy.example.org:3128\n");
  EXPECT_EQ(remote_tone_source(files()), std::nullopt) << "a remote.cfg without a URL";
}

// After a plain save of tones.cfg: silent without remote.cfg; with one, the
// answer tells whether the reload's remote file took the save's place.
TEST_F(ToneExchangeTest, ASaveThatARemoteFileReplacesIsTold) {
  // Saves tones.cfg plainly, then reloads with a fetch step that overwrites tones.cfg with fetched
  // when fetched is non-empty, the way a remote file arrives; it returns the reload's message.
  const auto save_then = [&](const std::string& fetched) {
    save_tone_map(files(), {{"Tone1", ENGINE_5}}, "tones.cfg", "");
    return reload_saved_tones(files(), [&] {
      if (!fetched.empty()) test_support::write_file(dir / "tones.cfg", fetched);
    });
  };
  // With no remote.cfg nothing is reported, even though the fetch step replaced the file.
  EXPECT_EQ(save_then("[Tone1]\ndescription = County\natone = 600\nbtone = 700\n"), std::nullopt);

  test_support::write_file(dir / "remote.cfg", "[Remote]\nURL = https://u:p@county.example.org/t.cfg\n");
  // The message names the URL with its user and password removed.
  const std::optional<std::string> replaced = save_then("[Tone1]\ndescription = County\natone = 600\nbtone = 700\n");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->starts_with("Saved, then replaced: remote.cfg names https://county.example.org/t.cfg"))
      << *replaced;
  // An empty fetch leaves the saved file in place, and the message says this reload did not
  // replace it.
  const std::optional<std::string> unreached = save_then("");
  ASSERT_TRUE(unreached);
  EXPECT_TRUE(unreached->starts_with("Saved, but remote.cfg names https://county.example.org/t.cfg")) << *unreached;
  EXPECT_NE(unreached->find("This reload did not"), std::string::npos) << *unreached;
}

// Values of up to 80 characters stay whole; longer ones keep 80 characters and add an ellipsis and
// the full count.
TEST(ShownValue, CutsAfterEightyCharactersNeverInsideOne) {
  std::string umlauts;
  // 81 two-byte characters: the cut keeps 80 characters, which is 160 bytes, so no character is
  // split.
  for (int i = 0; i < 81; ++i) umlauts += "ü";
  const std::pair<std::string, std::string> cases[] = {
      {"Engine 5", "Engine 5"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(10240, 'a'), std::string(80, 'a') + "… (10240 characters)"},
      {umlauts, umlauts.substr(0, 160) + "… (81 characters)"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(shown_value(value), shown) << value.substr(0, 20);
}

// A 10 kB value in a refusal is quoted cut, so the reason after it is read.
TEST_F(ToneExchangeTest, ARefusalQuotesALongValueCutWithItsLength) {
  // 10240 x plus a line break; the line break is what makes the value refused.
  const std::string long_value = std::string(10240, 'x') + "\n";
  try {
    save_tone_map(files(), {{"Tone1", {{"description", long_value}}}}, "tones.cfg", "");
    FAIL() << "a value with a line break was saved";
  } catch (const Failure& failure) {
    const std::string message = failure.what();
    // its JSON form: quoted, the line break escaped
    EXPECT_NE(message.find("\"" + std::string(79, 'x') + "… (10244 characters) is not a text or number"),
              std::string::npos)
        << message.substr(0, 300);
    // The whole message stays short although the value is over 10 kB.
    EXPECT_LT(message.size(), 300u);
  }
}

}  // namespace
}  // namespace korvane
