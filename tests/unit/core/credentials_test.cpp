/*
 * Tests for CredentialVault, which seals secrets into "enc:v1:" strings under a 32-byte key file
 * and opens them again. The fixture opens a vault on a path in a fresh temporary folder and
 * creates the key before each test. Passwords and API keys share the sealed form but read plain
 * values differently: a plain password must be base64 of valid UTF-8, while a plain API key is
 * returned as it stands. The tests also cover how cannot_open classifies stored values, how the
 * key file is created only on request and never replaced, and how an unusable key file stops open
 * with a message.
 */
#include "core/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::listing;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class CredentialVaultTest : public ::testing::Test {
 protected:
  // SetUp runs after the members are built, so the vault is opened before any key exists and gets
  // its key only here.
  void SetUp() override { vault.create_key(); }

  TempDir dir;
  // Members are initialised in declaration order, so dir exists before the vault is opened on a
  // path inside it.
  CredentialVault vault = CredentialVault::open(dir / "config.key");
};

TEST_F(CredentialVaultTest, ProtectedFormRevealsThePlainText) {
  // The two-argument constructor keeps all 8 bytes of the NUL case, where a C string would end at
  // the NUL.
  for (const std::string& plain : {std::string(), std::string("secret"), std::string("pässwört ✓"),
                                  std::string("50% = off; #x"), std::string("nul\0byte", 8)}) {
    SCOPED_TRACE(plain);
    const std::string stored = vault.protect(plain);
    EXPECT_TRUE(stored.starts_with("enc:v1:"));
    if (!plain.empty()) {
      // Skipped for the empty string, because find of an empty string returns 0 in any text.
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(vault.reveal_password(stored), plain);
    EXPECT_EQ(vault.reveal_api_key(stored), plain);
  }
  EXPECT_NE(vault.protect("secret"), vault.protect("secret")) << "each protection takes a fresh nonce";
}

TEST_F(CredentialVaultTest, PasswordsAcceptBase64OfUtf8AndNothingElse) {
  std::string tampered = vault.protect("secret");
  // Changes one character near the end between 'A' and 'B', so the text stays base64 but the
  // sealed bytes no longer match and opening must fail.
  tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
  // Every rejected input yields an empty string, so a failed password reads the same as a stored
  // empty password, as the third case shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c2VjcmV0", "secret"},
      {"cMOkc3N3w7ZydA==", "pässwört"},
      {"", ""},
      {"YQ", ""},           // padding missing
      {"c2VjcmV0\n", ""},   // trailing line break
      {"not base64!", ""},
      {"/w==", ""},         // byte 0xFF
      {"7aCA", ""},         // encoded surrogate
      {"wIA=", ""},         // overlong encoding of NUL
      {"enc:v1:AAAA", ""},  // too short to be a sealed box
      {tampered, ""},
  };
  for (const auto& [stored, expected] : cases) {
    EXPECT_EQ(vault.reveal_password(stored), expected) << stored;
  }
}

// Even valid base64 comes back unchanged as an API key, and a prefixed value that does not open
// gives an empty string rather than its text.
TEST_F(CredentialVaultTest, ApiKeyPlainFormIsTakenAsItStands) {
  EXPECT_EQ(vault.reveal_api_key("Zk5n9KyKs1RzQ0dOp6WhB9"), "Zk5n9KyKs1RzQ0dOp6WhB9");
  EXPECT_EQ(vault.reveal_api_key("c2VjcmV0"), "c2VjcmV0");
  EXPECT_EQ(vault.reveal_api_key("enc:v1:garbage"), "");
}

TEST_F(CredentialVaultTest, KeyFileIsPrivateAndSharedByLaterVaults) {
  struct stat status {};
  ASSERT_EQ(::stat((dir / "config.key").c_str(), &status), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the mode must be exactly
  // owner read and write.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_size, 32);

  const std::string stored = vault.protect("secret");
  EXPECT_EQ(CredentialVault::open(dir / "config.key").reveal_password(stored), "secret");
  CredentialVault other = CredentialVault::open(dir / "other.key");
  other.create_key();
  // A vault with a different key returns an empty string for the value instead of throwing.
  EXPECT_EQ(other.reveal_password(stored), "");
}

TEST_F(CredentialVaultTest, TellsWhichStoredValuesDoNotOpen) {
  CredentialVault other = CredentialVault::open(dir / "other.key");
  const CredentialVault keyless = CredentialVault::open(dir / "absent.key");
  other.create_key();
  const std::string mine = vault.protect("secret");
  const std::string theirs = other.protect("secret");
  // Plain values are never reported. A keyless vault reports every prefixed value, even one this
  // vault sealed.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      // stored, cannot open with `vault`, cannot open without a key
      {mine, false, true},       {theirs, true, true},  {"enc:v1:garbage", true, true},
      {"c2VjcmV0", false, false}, {"", false, false},   {"Zk5n9KyKs1RzQ0dOp6WhB9", false, false},
  };
  for (const auto& [stored, sealed, sealed_without_key] : cases) {
    EXPECT_EQ(vault.cannot_open(stored), sealed) << stored;
    EXPECT_EQ(keyless.cannot_open(stored), sealed_without_key) << stored;
  }
  // Sealing needs a key, so a vault whose key file is absent throws rather than returning a plain
  // value.
  EXPECT_THROW(keyless.protect("secret"), KeyFileError);
}

TEST(CredentialKeyFile, IsMadeOnlyWhenAskedCompleteAndNeverReplaced) {
  const TempDir dir;
  const auto key_file = dir / "config.key";
  CredentialVault first = CredentialVault::open(key_file);
  CredentialVault second = CredentialVault::open(key_file);
  EXPECT_FALSE(first.has_key());
  // The listing stays empty after both opens, so open writes nothing when the key is absent.
  EXPECT_TRUE(listing(dir.path()).empty()) << "opening makes no key";

  first.create_key();
  const std::string key = read_file(key_file);
  EXPECT_EQ(key.size(), 32u);
  // The file's bytes stay the same, and second can still open what first sealed, so second ends up
  // using the key already on disk.
  second.create_key();  // as another instance that started before the key existed
  EXPECT_EQ(read_file(key_file), key);
  EXPECT_EQ(second.reveal_password(first.protect("secret")), "secret");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"config.key"}) << "no temporary left";

  CredentialVault nowhere = CredentialVault::open(dir / "absent" / "config.key");
  // A missing parent folder is not created; create_key throws KeyFileError instead.
  EXPECT_THROW(nowhere.create_key(), KeyFileError);
}

TEST(CredentialKeyFile, AKeyFileThatCannotBeUsedStopsWithWhatToDo) {
  const TempDir dir;
  const auto key_file = dir / "config.key";
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path&);
    std::string problem;
  };
  // Root reads a file of mode 000 all the same, so the unreadable cases are
  // a folder and a link that points at itself.
  const std::vector<Case> cases = {
      {"empty", [](const std::filesystem::path& path) { write_file(path, ""); }, "holds 0 bytes, not 32"},
      {"short", [](const std::filesystem::path& path) { write_file(path, std::string(31, 'k')); },
       "holds 31 bytes, not 32"},
      {"long", [](const std::filesystem::path& path) { write_file(path, std::string(33, 'k')); },
       "holds 33 bytes, not 32"},
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
       "Is a directory"},
      {"a link to itself",
       [](const std::filesystem::path& path) { std::filesystem::create_symlink("config.key", path); },
       "Too many levels of symbolic links"},
      {"a link to a share that is not there",
       [](const std::filesystem::path& path) { std::filesystem::create_symlink("/nonexistent/config.key", path); },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears a folder left by an earlier case, and removes a link itself rather than
    // what it points at.
    std::filesystem::remove_all(key_file);
    c.make(key_file);
    // Taken before open, so the check after it shows that a failed open neither repairs nor
    // deletes anything.
    const auto before = listing(dir.path());
    try {
      CredentialVault::open(key_file);
      ADD_FAILURE() << "opened";
    } catch (const KeyFileError& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find(key_file.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
      // Every message must name the key file's path, the case's specific problem and the same
      // recovery advice.
      EXPECT_NE(message.find("restore the config.key that was kept with config.cfg, or remove " + key_file.string() +
                             " and enter the passwords and the API key again"),
                std::string::npos)
          << message;
    }
    EXPECT_EQ(listing(dir.path()), before) << "nothing made or removed";
  }
}

}  // namespace
}  // namespace korvane
