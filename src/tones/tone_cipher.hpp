// The encrypted tone file that counties hand out: DES in ECB mode over the
// whole tone text, padded with ";" to a multiple of 8 bytes, with no header
// of any kind. The key is the 8 bytes of an 8-character key's UTF-8 form.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace korvane {

// A key or a ciphertext that DES cannot work with, or an OpenSSL failure.
class ToneCipherError : public Failure {
  using Failure::Failure;
};

// `plaintext` followed by 0 to 7 ";" bytes, encrypted. An empty text gives
// an empty file.
std::string encrypt_tone_file(std::string_view plaintext, std::string_view key);

// The plaintext, padding included. Fails when the key is not 8 bytes or the
// length is not a multiple of 8.
std::string decrypt_tone_file(std::string_view ciphertext, std::string_view key);

// The tone text of an encrypted file: decrypt_tone_file without the NUL
// bytes some encrypting tools pad with, which no reader of text expects.
std::string decrypt_tone_text(std::string_view ciphertext, std::string_view key);

}  // namespace korvane
