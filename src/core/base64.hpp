// Base64 in the standard alphabet with "=" padding and no line breaks, as the
// paging service, encoded mail headers, stored credentials and the GUI's
// password fields expect. libsodium does the coding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet, padded, nothing else (no blanks, no line
// breaks, nothing after the padding); none for any other text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace korvane
