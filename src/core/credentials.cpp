/*
 * Protects credentials with libsodium's secretbox under a key read from a key file, and reads back
 * both the protected form and the older plain forms. open() must come first: it initialises
 * libsodium and loads the key once, or leaves the vault keyless when the file does not exist.
 * create_key() supplies a key before protect() can be used. unseal() is reached only through
 * callers that have already seen the prefix.
 */
#include "core/credentials.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "core/base64.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

// Marks a protected value; unseal strips exactly this many characters, so each caller shown checks
// starts_with first.
constexpr std::string_view PROTECTED_PREFIX = "enc:v1:";

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The plain text of a protected value; nothing when it does not open under `key`.
std::optional<std::string> unseal_with(std::string_view encoded, const std::string& key) {
  const auto box = base64_decode(encoded);
  // A box shorter than nonce plus MAC cannot hold even an empty text. The check keeps the size
  // subtraction below from wrapping: with the 24-byte nonce and 16-byte MAC, a 45-byte box opens
  // to 5 bytes.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const std::string_view nonce = std::string_view(*box).substr(0, crypto_secretbox_NONCEBYTES);
  const std::string_view sealed = std::string_view(*box).substr(crypto_secretbox_NONCEBYTES);
  std::string plain(sealed.size() - crypto_secretbox_MACBYTES, '\0');
  // Opening checks the MAC first and gives nonzero on a wrong key or an altered box, so no
  // unverified text is returned.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes(sealed), sealed.size(),
                                 bytes(nonce), bytes(key)) != 0) {
    return std::nullopt;
  }
  return plain;
}

[[noreturn]] void fail_key(const std::filesystem::path& key_file, const std::string& problem) {
  throw KeyFileError(problem + ". Korvane cannot open the protected passwords and API key without it: restore the " +
                     key_file.filename().string() + " that was kept with config.cfg, or remove " + key_file.string() +
                     " and enter the passwords and the API key again");
}

// The key in `key_file`; nothing when there is no such name. A link to a
// file that is not there (a share not mounted) is a key that cannot be read.
std::optional<std::string> load_key(const std::filesystem::path& key_file) {
  struct stat status {};
  // Only ENOENT means there is no key. lstat does not follow links, so a dangling link still
  // passes here and its read then fails as a KeyFileError. Other lstat errors also fall through to
  // the read, which reports them.
  if (::lstat(key_file.c_str(), &status) != 0 && errno == ENOENT) return std::nullopt;
  std::string key;
  try {
    key = read_file_bytes(key_file);
  } catch (const Failure& failure) {
    fail_key(key_file, failure.what());
  }
  // This also catches an empty file (0 bytes).
  if (key.size() != crypto_secretbox_KEYBYTES) {
    fail_key(key_file, key_file.string() + " holds " + std::to_string(key.size()) + " bytes, not " +
                           std::to_string(crypto_secretbox_KEYBYTES));
  }
  return key;
}

}  // namespace

CredentialVault CredentialVault::open(const std::filesystem::path& key_file) {
  // A negative result alone is failure; a repeat call returns 1 and is accepted.
  if (sodium_init() < 0) throw Failure("libsodium cannot be initialised");
  CredentialVault vault(key_file);
  vault.key_ = load_key(key_file);
  return vault;
}

void CredentialVault::create_key() {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  try {
    // Only a true return means this call wrote the file, so only then is the fresh key adopted.
    if (create_file_once(key_file_, key, 0600)) {
      key_ = std::move(key);
      return;
    }
  } catch (const Failure& failure) {
    throw KeyFileError(std::string(failure.what()) + "; the credentials were not saved");
  }
  // Reached when create_file_once returned false. The existing file is checked as at open, and its
  // key replaces the one generated here.
  key_ = load_key(key_file_);  // made by another instance meanwhile
  if (!key_) fail_key(key_file_, key_file_.string() + " vanished while it was being made");
}

std::string CredentialVault::protect(std::string_view plain) const {
  if (!key_) throw KeyFileError("no credential key in " + key_file_.string() + " to protect a credential with");
  // nonce | sealed text
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  // Each call draws a new nonce, so protecting the same text twice gives different strings.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, bytes(plain), plain.size(), out, bytes(*key_));
  return std::string(PROTECTED_PREFIX) + base64_encode(box);
}

std::optional<std::string> CredentialVault::unseal(std::string_view stored) const {
  // Without a key every protected value reads as nothing.
  if (!key_) return std::nullopt;
  return unseal_with(stored.substr(PROTECTED_PREFIX.size()), *key_);
}

bool CredentialVault::cannot_open(std::string_view stored) const {
  // A value without the prefix is a plain legacy form and so never counts as unopenable.
  return stored.starts_with(PROTECTED_PREFIX) && !unseal(stored);
}

std::string CredentialVault::reveal_password(std::string_view stored) const {
  if (stored.starts_with(PROTECTED_PREFIX)) return unseal(stored).value_or("");
  const auto decoded = base64_decode(stored);
  // Text that is not Base64, or decodes to invalid UTF-8, gives "".
  return decoded && is_utf8(*decoded) ? *decoded : "";
}

std::string CredentialVault::reveal_api_key(std::string_view stored) const {
  if (stored.starts_with(PROTECTED_PREFIX)) return unseal(stored).value_or("");
  // Any value without the prefix is taken as the key itself.
  return std::string(stored);
}

}  // namespace korvane
