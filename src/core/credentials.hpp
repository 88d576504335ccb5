// Credentials at rest (e-mail and FTP passwords, the paging-service API key).
// They are stored as "enc:v1:" + Base64(nonce | secretbox(plain)) under a
// 32-byte key kept in a file of mode 0600 beside config.cfg. Reading also
// accepts the plain forms older files hold: Base64 of the password, the API
// key as plain text. This pair owns the key file and the two forms; which
// stored value is kept or replaced at a save is up to config.cfg's writer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace korvane {

// A key file that exists but cannot be used, or a key that may not be made.
// The message names the key file and says what the operator must do.
class KeyFileError : public Failure {
  using Failure::Failure;
};

class CredentialVault {
 public:
  // Loads the key from `key_file`. A missing file gives a vault without a
  // key (one is made by create_key when a credential is first saved). Fails
  // with KeyFileError when the file is empty, not 32 bytes long, a folder or
  // unreadable: start-up must stop then, since every protected value would
  // read as empty.
  static CredentialVault open(const std::filesystem::path& key_file);

  const std::filesystem::path& key_file() const { return key_file_; }
  bool has_key() const { return key_.has_value(); }
  // Makes the key file (mode 0600, complete or not at all) and uses it; when
  // another instance made one meanwhile, that one is loaded instead. Fails
  // with KeyFileError.
  void create_key();

  // The protected form. Needs a key: fails with KeyFileError without one.
  std::string protect(std::string_view plain) const;
  // A protected value that does not open with this vault's key (or there is
  // no key): it reads as empty, but it is not lost.
  bool cannot_open(std::string_view stored) const;
  // Protected form, or Base64 of UTF-8; anything that decodes to nothing
  // valid gives "".
  std::string reveal_password(std::string_view stored) const;
  // Protected form, or the plain key as it stands.
  std::string reveal_api_key(std::string_view stored) const;

 private:
  explicit CredentialVault(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}
  std::optional<std::string> unseal(std::string_view stored) const;

  std::filesystem::path key_file_;
  std::optional<std::string> key_;
};

}  // namespace korvane
