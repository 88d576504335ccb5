#include "notify/base64.hpp"

#include <openssl/evp.h>

#include <limits>

#include "core/errors.hpp"

namespace korvane {

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; recordings are far below that.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4 * 3))
    throw Failure("data too large to encode in Base64");
  // One more byte for the terminating NUL that EVP_EncodeBlock writes.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace korvane
