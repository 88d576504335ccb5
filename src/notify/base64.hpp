// Base64 in the standard alphabet with "=" padding and no line breaks, as the
// paging service and encoded mail headers expect. OpenSSL does the coding.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

std::string base64_encode(std::string_view bytes);

}  // namespace korvane
