// The remote branch of the tone file loader, with the fetch replaced by the
// test: what becomes of tones.cfg and what the load returns and logs for
// each kind of remote.cfg and fetched body. The HTTP fetch itself is tested
// against a real server in the integration tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "temp_dir.hpp"
#include "tones/tone_cipher.hpp"
#include "tones/tone_file.hpp"

namespace korvane {
namespace {

// LOCAL and REMOTE hold different sections (Tone1 and Tone7), so the section a load returns shows
// which file it came from. Comparing tones.cfg with either one shows whether the file was
// replaced.
const std::string LOCAL = "[Tone1]\ndescription = Local Engine\natone = 600\nbtone = 800\n";
const std::string REMOTE = "[Tone7]\ndescription = County Engine\natone = 700\nbtone = 900\n";

// Each test gets a fresh TempDir. tones.cfg is written in SetUp and remote.cfg only by load, while
// the log and the record of fetches stay in members so a test can inspect them after loading.
class RemoteToneFileTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::write_file(tones(), LOCAL); }

  std::filesystem::path tones() const { return dir / "tones.cfg"; }

  // Loads with remote.cfg holding `remote_cfg` (none: no file), the fetch
  // answering `body` or, when `fails`, failing.
  std::optional<SettingsFile> load(const std::optional<std::string>& remote_cfg, const std::string& body,
                                   bool fails = false) {
    // When remote_cfg is empty nothing is written, and a remote.cfg left by an earlier load in the
    // same test stays; this is why the case loop removes it first.
    if (remote_cfg) test_support::write_file(dir / "remote.cfg", *remote_cfg);
    // The fetch copies body and fails but takes fetched by reference, so every call lands in the
    // fixture's record, including a call that then throws.
    RemoteToneFile remote{
        .fetch =
            [&, body, fails](const std::string& url, const std::string& proxy) {
              fetched.push_back(url + " via '" + proxy + "'");
              if (fails) throw std::runtime_error("connection refused");
              return body;
            },
        .remote_cfg = dir / "remote.cfg",
        .temp = dir / "temp",
    };
    // The result is an optional: a refused remote file gives no value at all rather than the local
    // file.
    return readtonefile(log, tones(), remote);
  }

  std::string logged() const { return console.str(); }
  // This is false both when nothing was loaded and when the section is missing, so an empty result
  // fails the check without being dereferenced.
  bool loaded_section(const std::optional<SettingsFile>& config, const std::string& section) const {
    return config && config->has_section(section);
  }

  // dir must be declared before log, because members are built in declaration order and log is
  // given dir.path().
  test_support::TempDir dir;
  std::ostringstream console;
  Logger log{console, dir.path(), now_seconds()};
  std::vector<std::string> fetched;
};

TEST_F(RemoteToneFileTest, AFetchedFileBecomesTheToneFileAsAWhole) {
  const auto config = load("[Remote]\nURL = http://tones.test/county.cfg\nProxy = http://proxy.test:3128\n", REMOTE);
  EXPECT_TRUE(loaded_section(config, "Tone7"));
  EXPECT_EQ(fetched, std::vector<std::string>{"http://tones.test/county.cfg via 'http://proxy.test:3128'"});
  EXPECT_EQ(test_support::read_file(tones()), REMOTE);
  // The temporary file named by .temp must be gone once the load returns.
  EXPECT_FALSE(std::filesystem::exists(dir / "temp"));
  EXPECT_NE(logged().find("Successfully retrieved remote tone info at "), std::string::npos);
  EXPECT_EQ(logged().find("local tone info"), std::string::npos);
}

TEST_F(RemoteToneFileTest, WithoutAUsableSourceOrFetchTheLoadIsLocal) {
  struct Case {
    const char* name;
    std::optional<std::string> remote_cfg;
    bool fetch_fails;
    bool fetch_called;
  };
  const std::vector<Case> cases = {
      {"no remote.cfg", std::nullopt, false, false},
      {"no section", "URL = http://tones.test/a.cfg\n", false, false},
      {"no URL", "[Remote]\nProxy = http://proxy.test\n", false, false},
      {"the fetch fails", "[Remote]\nURL = http://tones.test/a.cfg\n", true, true},
  };
  for (const auto& c : cases) {
    // The fixture is set up once for the whole loop, so each case clears the previous case's
    // remote.cfg, fetch record and log. Removing a missing file is not an error.
    std::filesystem::remove(dir / "remote.cfg");
    fetched.clear();
    console.str("");
    const auto config = load(c.remote_cfg, REMOTE, c.fetch_fails);
    EXPECT_TRUE(loaded_section(config, "Tone1")) << c.name;
    // Only the last case gets far enough to call the fetch; the others stop for want of
    // remote.cfg, its [Remote] section or its URL.
    EXPECT_EQ(fetched.empty(), !c.fetch_called) << c.name;
    EXPECT_EQ(test_support::read_file(tones()), LOCAL) << c.name;
    EXPECT_NE(logged().find("Successfully retrieved local tone info at "), std::string::npos) << c.name;
    EXPECT_EQ(logged().find("remote tone info"), std::string::npos) << c.name;
  }
  // This is checked after the loop: the failing fetch is the last case, so the log cleared at its
  // start still holds the thrown message.
  EXPECT_NE(logged().find("connection refused"), std::string::npos);
}

// The 19-byte length is given explicitly because the literal holds a NUL byte, and building from
// the literal alone would stop there.
TEST_F(RemoteToneFileTest, AnEncryptedFileIsStoredDecryptedWithItsPaddingAndNoNulBytes) {
  const std::string plain = REMOTE + std::string("; from the county\0\n", 19);
  const auto config = load("[Remote]\nURL = https://tones.test/county.des\nkey = Secret#1\n",
                           encrypt_tone_file(plain, "Secret#1"));
  EXPECT_TRUE(loaded_section(config, "Tone7"));
  std::string expected = REMOTE + "; from the county\n";
  // The padding is counted on plain, NUL included: 60 + 19 = 79 bytes pads to 80 with one ';'. The
  // stored file drops the NUL, giving 60 + 18 + 1 bytes.
  expected += std::string((8 - plain.size() % 8) % 8, ';');
  EXPECT_EQ(test_support::read_file(tones()), expected);
}

TEST_F(RemoteToneFileTest, AKeyThatCannotDecryptIsLoggedAndTheToneFileStays) {
  const auto encrypted = encrypt_tone_file(REMOTE, "Secret#1");
  const std::string said = "could not decrypt the remote tone file with the key in remote.cfg\n";
  std::size_t times = 0;
  // The 6-byte key is refused for its length. The 8-byte wrong key decrypts to other bytes and is
  // caught later. Both must log the same line.
  for (const std::string key : {"Secret", "Secret#2"}) {  // of the wrong length; the wrong one
    SCOPED_TRACE(key);
    load("[Remote]\nURL = http://tones.test/county.des\nkey = " + key + "\n", encrypted);
    ++times;
    std::size_t found = 0;
    // The log is not cleared between keys, so after the n-th load the message must appear exactly
    // n times; this means each load logs it once.
    for (auto at = logged().find(said); at != std::string::npos; at = logged().find(said, at + 1)) ++found;
    EXPECT_EQ(found, times) << logged();
    EXPECT_EQ(test_support::read_file(tones()), LOCAL);
  }
  // "Secret" is 6 bytes, so the length reason is logged with it.
  EXPECT_NE(logged().find("must be 8 bytes in UTF-8 (8 plain characters), not 6"), std::string::npos);
}

TEST_F(RemoteToneFileTest, ARefusedRemoteFileLoadsNothingAndKeepsTheToneFile) {
  // REMOTE + REMOTE repeats [Tone7]. That refuses the whole fetched file, with no fallback to the
  // local one.
  const auto config = load("[Remote]\nURL = http://tones.test/a.cfg\n", REMOTE + REMOTE);
  EXPECT_FALSE(config.has_value());
  EXPECT_EQ(test_support::read_file(tones()), LOCAL);
  // The remote form of the warning: two blanks after the dash.
  EXPECT_NE(logged().find("tones.cfg warning -  [Tone7] found more than once in tones.cfg.  Please fix tones.cfg file"),
            std::string::npos)
      << logged();
  // Neither the remote nor the local success message may appear.
  EXPECT_EQ(logged().find("Successfully retrieved"), std::string::npos);
}

TEST_F(RemoteToneFileTest, ABodyThatIsNotTextFallsBackToTheLocalFile) {
  // The length 11 is 8 bytes of "[Tone7]\n" plus three bytes that can never form valid UTF-8.
  const auto config = load("[Remote]\nURL = http://tones.test/a.cfg\n", std::string("[Tone7]\n\xff\xfe\x80", 11));
  EXPECT_TRUE(loaded_section(config, "Tone1"));
  EXPECT_EQ(test_support::read_file(tones()), LOCAL);
  EXPECT_NE(logged().find("the remote tone file is not text - the local tone file is used\n"), std::string::npos)
      << logged();
}


// Four threads load at once. The fetch counts how many calls are inside it, and a peak of 1 means
// the loads take turns. Each load must still end with Tone7.
TEST_F(RemoteToneFileTest, OverlappingLoadsTakeTurnsWithTheTemporaryFile) {
  test_support::write_file(dir / "remote.cfg", "[Remote]\nURL = http://tones.test/county.cfg\n");
  std::atomic<int> in_flight = 0;
  std::atomic<int> most_in_flight = 0;
  const RemoteToneFile remote{
      .fetch =
          [&](const std::string&, const std::string&) {
            // ++in_flight yields the new count, so a second fetch entering before the first leaves
            // would raise the peak to 2.
            most_in_flight = std::max(most_in_flight.load(), ++in_flight);
            // Long enough for the other loads to arrive while this one fetches.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --in_flight;
            return REMOTE;
          },
      .remote_cfg = dir / "remote.cfg",
      .temp = dir / "temp",
  };
  std::vector<std::thread> loads;
  std::atomic<int> loaded = 0;
  for (int i = 0; i < 4; ++i) {
    loads.emplace_back([&] {
      if (loaded_section(readtonefile(log, tones(), remote), "Tone7")) ++loaded;
    });
  }
  for (auto& load : loads) load.join();
  EXPECT_EQ(most_in_flight, 1);
  EXPECT_EQ(loaded, 4);
  EXPECT_EQ(test_support::read_file(tones()), REMOTE);
  EXPECT_FALSE(std::filesystem::exists(dir / "temp"));
}

}  // namespace
}  // namespace korvane
