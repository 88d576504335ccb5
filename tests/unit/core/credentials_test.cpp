#include "core/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class CredentialVaultTest : public ::testing::Test {
 protected:
  TempDir dir;
  CredentialVault vault = CredentialVault::open(dir / "credentials.key");
};

TEST_F(CredentialVaultTest, ProtectedFormRevealsThePlainText) {
  for (const std::string& plain : {std::string(), std::string("secret"), std::string("pässwört ✓"),
                                  std::string("50% = off; #x"), std::string("nul\0byte", 8)}) {
    SCOPED_TRACE(plain);
    const std::string stored = vault.protect(plain);
    EXPECT_TRUE(stored.starts_with("enc:v1:"));
    if (!plain.empty()) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(vault.reveal_password(stored), plain);
    EXPECT_EQ(vault.reveal_api_key(stored), plain);
  }
  EXPECT_NE(vault.protect("secret"), vault.protect("secret")) << "each protection takes a fresh nonce";
}

TEST_F(CredentialVaultTest, PasswordsAcceptBase64OfUtf8AndNothingElse) {
  std::string tampered = vault.protect("secret");
  tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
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

TEST_F(CredentialVaultTest, ApiKeyPlainFormIsTakenAsItStands) {
  EXPECT_EQ(vault.reveal_api_key("Zk3p9QxWb2LmR7tYc8VnA1"), "Zk3p9QxWb2LmR7tYc8VnA1");
  EXPECT_EQ(vault.reveal_api_key("c2VjcmV0"), "c2VjcmV0");
  EXPECT_EQ(vault.reveal_api_key("enc:v1:garbage"), "");
}

TEST_F(CredentialVaultTest, KeyFileIsPrivateAndSharedByLaterVaults) {
  struct stat status {};
  ASSERT_EQ(::stat((dir / "credentials.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_size, 32);

  const std::string stored = vault.protect("secret");
  EXPECT_EQ(CredentialVault::open(dir / "credentials.key").reveal_password(stored), "secret");
  EXPECT_EQ(CredentialVault::open(dir / "other.key").reveal_password(stored), "");
}

TEST_F(CredentialVaultTest, RefusesAKeyFileItCannotUse) {
  write_file(dir / "short.key", std::string(31, 'k'));
  EXPECT_THROW(CredentialVault::open(dir / "short.key"), Failure);
  EXPECT_EQ(read_file(dir / "short.key"), std::string(31, 'k'));
  EXPECT_THROW(CredentialVault::open(dir / "absent" / "credentials.key"), Failure);
}

}  // namespace
}  // namespace korvane
