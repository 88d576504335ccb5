// Lines of text files that other machines also read and write: the line
// end this system writes, the lines of a text whatever system wrote it, and
// the checks every text from outside passes before it is shown or sent.
#pragma once

#include <string_view>
#include <vector>

namespace korvane {

#ifdef _WIN32
inline constexpr std::string_view LINE_END = "\r\n";
#else
inline constexpr std::string_view LINE_END = "\n";
#endif

// Lines ending in LF, CR LF or a lone CR; a last line without an end
// counts; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The fields of a line separated by tabs; a line without a tab is one field.
std::vector<std::string_view> split_tab_fields(std::string_view line);

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view text);

// A C0 control character or DEL: a line break, a tab, an escape.
inline bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace korvane
