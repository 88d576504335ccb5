/*
 * Encodes and decodes Base64 through libsodium, sizing each output buffer before the call and
 * trimming it to the real length afterwards.
 */
#include "core/base64.hpp"

#include <sodium.h>

namespace korvane {

namespace {

constexpr int STANDARD_PADDED = sodium_base64_VARIANT_ORIGINAL;

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // sodium_base64_encoded_len counts a terminating NUL, so the buffer is one byte longer than the
  // text.
  std::string text(sodium_base64_encoded_len(bytes.size(), STANDARD_PADDED), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    STANDARD_PADDED);
  text.pop_back();  // the terminating NUL
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Room for each full group of four characters plus one more group: 8 characters give 6 bytes,
  // plus 3 spare.
  std::string decoded(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Without an end pointer, anything left over after the padding fails.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, STANDARD_PADDED) != 0) {
    return std::nullopt;
  }
  // length is what libsodium wrote, so the spare bytes are dropped.
  decoded.resize(length);
  return decoded;
}

}  // namespace korvane
