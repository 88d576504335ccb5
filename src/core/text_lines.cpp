/*
 * Splits text into lines and tab-separated fields as views into the caller's buffer, and checks
 * that bytes form well-formed UTF-8. The returned views stay valid only as long as the text they
 * point into.
 */
#include "core/text_lines.hpp"

#include <optional>
#include <utility>

namespace korvane {

std::vector<std::string_view> split_tab_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Each tab ends a field, so "a\t" gives "a" and "", and an empty line gives one empty field.
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF counts as one line end, and a lone CR or LF as one each, so "a\r\rb" gives "a", "" and
    // "b".
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

namespace {

// Bytes a UTF-8 sequence takes after its lead byte, with the smallest code
// point it may encode (shorter forms are overlong); nothing for a bad lead.
std::optional<std::pair<std::size_t, char32_t>> utf8_tail(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return std::pair<std::size_t, char32_t>{1, 0x80};
  if ((lead & 0xF0) == 0xE0) return std::pair<std::size_t, char32_t>{2, 0x800};
  if ((lead & 0xF8) == 0xF0) return std::pair<std::size_t, char32_t>{3, 0x10000};
  return std::nullopt;
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) continue;
    const auto tail = utf8_tail(lead);
    // A lone continuation byte 0x80–0xBF, or a lead of 0xF8 and above, has no tail and fails, as
    // does a sequence cut short by the end of the text.
    if (!tail || text.size() - at < tail->first) return false;
    // Keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C3 A9
    // the code starts at 0x03, then 0x03 << 6 | 0x29 gives 0xE9.
    char32_t code = lead & (0x3F >> tail->first);
    for (std::size_t n = 0; n < tail->first; ++n) {
      const auto next = static_cast<unsigned char>(text[at++]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the minimum 0x80, and fails as overlong; leads F5–F7 pass the tail
    // check but decode above U+10FFFF.
    if (code < tail->second || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  }
  return true;
}

}  // namespace korvane
