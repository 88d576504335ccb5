#include "core/credentials.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/errors.hpp"

namespace korvane {

namespace {

constexpr std::string_view PROTECTED_PREFIX = "enc:v1:";
constexpr int BASE64_FORM = sodium_base64_VARIANT_ORIGINAL;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string to_base64(const std::vector<unsigned char>& data) {
  std::string text(sodium_base64_encoded_len(data.size(), BASE64_FORM), '\0');
  sodium_bin2base64(text.data(), text.size(), data.data(), data.size(), BASE64_FORM);
  text.pop_back();  // the terminating NUL
  return text;
}

// Standard alphabet, padded; anything else, or leftover characters, fails.
std::optional<std::string> from_base64(std::string_view text) {
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, BASE64_FORM) != 0) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

// Bytes a UTF-8 sequence takes after its lead byte, with the smallest code
// point it may encode (shorter forms are overlong); nothing for a bad lead.
std::optional<std::pair<std::size_t, char32_t>> utf8_tail(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return std::pair<std::size_t, char32_t>{1, 0x80};
  if ((lead & 0xF0) == 0xE0) return std::pair<std::size_t, char32_t>{2, 0x800};
  if ((lead & 0xF8) == 0xF0) return std::pair<std::size_t, char32_t>{3, 0x10000};
  return std::nullopt;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) continue;
    const auto tail = utf8_tail(lead);
    if (!tail || text.size() - at < tail->first) return false;
    char32_t code = lead & (0x3F >> tail->first);
    for (std::size_t n = 0; n < tail->first; ++n) {
      const auto next = static_cast<unsigned char>(text[at++]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < tail->second || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

// The plain text of a protected value; "" when it does not open under `key`.
std::string unseal(std::string_view encoded, const std::string& key) {
  const auto box = from_base64(encoded);
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return "";
  const std::string_view nonce = std::string_view(*box).substr(0, crypto_secretbox_NONCEBYTES);
  const std::string_view sealed = std::string_view(*box).substr(crypto_secretbox_NONCEBYTES);
  std::string plain(sealed.size() - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes(sealed), sealed.size(),
                                 bytes(nonce), bytes(key)) != 0) {
    return "";
  }
  return plain;
}

[[noreturn]] void fail_key(const std::string& what, const std::filesystem::path& key_file) {
  throw Failure(what + " " + key_file.string() + ": " + std::strerror(errno));
}

// Makes a new key file readable by its owner alone; nothing when the file
// exists already (it may have been made by another instance meanwhile).
std::optional<std::string> create_key(const std::filesystem::path& key_file) {
  const int descriptor = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0 && errno == EEXIST) return std::nullopt;
  if (descriptor < 0) fail_key("cannot create the key file", key_file);
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  const bool written = ::write(descriptor, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(descriptor) == 0;
  const int cause = errno;
  ::close(descriptor);
  if (!written) {
    ::unlink(key_file.c_str());
    errno = cause;
    fail_key("cannot write the key file", key_file);
  }
  return key;
}

std::string read_key(const std::filesystem::path& key_file) {
  std::ifstream in(key_file, std::ios::binary);
  if (!in) fail_key("cannot open the key file", key_file);
  std::string key(std::istreambuf_iterator<char>(in), {});
  if (key.size() != crypto_secretbox_KEYBYTES) {
    throw Failure("key file " + key_file.string() + " holds " + std::to_string(key.size()) + " bytes, not " +
                  std::to_string(crypto_secretbox_KEYBYTES));
  }
  return key;
}

}  // namespace

CredentialVault CredentialVault::open(const std::filesystem::path& key_file) {
  if (sodium_init() < 0) throw Failure("libsodium cannot be initialised");
  CredentialVault vault;
  const auto created = create_key(key_file);
  vault.key_ = created ? *created : read_key(key_file);
  return vault;
}

std::string CredentialVault::protect(std::string_view plain) const {
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, bytes(plain), plain.size(), box.data(),
                        bytes(key_));
  return std::string(PROTECTED_PREFIX) + to_base64(box);
}

std::string CredentialVault::reveal_password(std::string_view stored) const {
  if (stored.starts_with(PROTECTED_PREFIX)) return unseal(stored.substr(PROTECTED_PREFIX.size()), key_);
  const auto decoded = from_base64(stored);
  return decoded && is_utf8(*decoded) ? *decoded : "";
}

std::string CredentialVault::reveal_api_key(std::string_view stored) const {
  if (stored.starts_with(PROTECTED_PREFIX)) return unseal(stored.substr(PROTECTED_PREFIX.size()), key_);
  return std::string(stored);
}

}  // namespace korvane
