// Credentials at rest (e-mail and FTP passwords, the paging-service API key).
// They are stored as "enc:v1:" + Base64(nonce | secretbox(plain)) under a
// 32-byte key kept in a file of mode 0600 beside config.cfg. Reading also
// accepts the plain forms older files hold: Base64 of the password, the API
// key as plain text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

class CredentialVault {
 public:
  // Loads the key from `key_file`, creating it (mode 0600) when missing.
  // Fails with a Failure when the key cannot be read or made.
  static CredentialVault open(const std::filesystem::path& key_file);

  std::string protect(std::string_view plain) const;
  // Protected form, or Base64 of UTF-8; anything that decodes to nothing
  // valid gives "".
  std::string reveal_password(std::string_view stored) const;
  // Protected form, or the plain key as it stands.
  std::string reveal_api_key(std::string_view stored) const;

 private:
  std::string key_;
};

}  // namespace korvane
