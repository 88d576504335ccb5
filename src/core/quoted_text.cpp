/*
 * Builds log-ready quoted text by copying runs of plain characters whole and escaping each other
 * byte on its own.
 */
#include "core/quoted_text.hpp"

#include <cstdio>

#include "core/text_lines.hpp"

namespace korvane {

std::string quoted_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  // "it's" is wrapped in double quotes. Text holding both kinds of quote keeps single quotes and
  // escapes them.
  const char quote = has_single && text.find('"') == std::string_view::npos ? '"' : '\'';
  std::string result;
  // Only a lower bound, since escapes lengthen the result.
  result.reserve(text.size() + 2);
  result += quote;
  const auto plain = [quote](char c) { return !is_control(c) && c != quote && c != '\\'; };
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Runs of plain characters go in whole.
    const std::size_t start = at;
    while (at < text.size() && plain(text[at])) ++at;
    result.append(text.substr(start, at - start));
    // After a special character is handled, the for loop's ++at steps past it.
    if (at == text.size()) break;
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      result += '\\';
      result += c;
    } else if (c == '\n') {
      result += "\\n";
    } else if (c == '\r') {
      result += "\\r";
    } else if (c == '\t') {
      result += "\\t";
    } else {
      char escaped[8];
      // Other control bytes become \x and two hex digits, so byte 7 gives "\x07".
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      result += escaped;
    }
  }
  result += quote;
  return result;
}

std::string quoted_list(const std::vector<std::string_view>& texts) {
  // An empty list gives "[]".
  std::string list = "[";
  for (std::size_t at = 0; at < texts.size(); ++at) {
    if (at > 0) list += ", ";
    list += quoted_text(texts[at]);
  }
  return list + "]";
}

}  // namespace korvane
