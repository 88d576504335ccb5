// How log lines show texts and lists of texts, the same everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// `text` as a log line shows a text value: in single quotes, or in double
// quotes when it holds a single quote and no double quote; backslashes,
// the quote used and control characters escaped.
std::string quoted_text(std::string_view text);

// "['first', 'second']": each text quoted as above.
std::string quoted_list(const std::vector<std::string_view>& texts);

}  // namespace korvane
