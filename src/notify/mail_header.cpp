#include "notify/mail_header.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace korvane {

namespace {

constexpr std::size_t LINE_LENGTH = 78;  // RFC 5322's "should"; its "must" is 998
// The longest readable word that still fits a folded line after its blank.
constexpr std::size_t LONGEST_PLAIN_WORD = LINE_LENGTH - 2;
// UTF-8 bytes per encoded word: "=?utf-8?b?" + 56 Base64 characters + "?="
// is 68 characters, so even "Subject: " and one word stay within a line.
constexpr std::size_t ENCODED_WORD_BYTES = 42;
// RFC 5321's limit on a path, less its angle brackets.
constexpr std::size_t LONGEST_ADDRESS = 254;

constexpr std::size_t npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Bytes taken by the control character at text[i]: one for C0 and DEL, two
// for a C1 character in UTF-8 (U+0080 to U+009F, NEL among them), else 0.
std::size_t control_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_length(text, i) != 0) return true;
  }
  return false;
}

// The position of the quote that closes the quoted string opening at
// text[open], a backslash escaping the character after it; npos when none.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return npos;
}

bool is_atext(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != npos;
}

bool is_alnum(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool is_utf8_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// local@domain with a dot-atom local part and a host name or address
// literal; UTF-8 is allowed for servers that take it (RFC 6531).
bool is_address(std::string_view text) {
  if (text.empty() || text.size() > LONGEST_ADDRESS) return false;
  const std::size_t at = text.find('@');
  if (at == 0 || at == npos || at + 1 == text.size() || text.find('@', at + 1) != npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  const bool local_ok = std::all_of(local.begin(), local.end(),
                                    [](char c) { return is_atext(c) || c == '.' || is_utf8_byte(c); });
  if (domain.starts_with('[')) {
    return local_ok && domain.size() > 2 && domain.ends_with(']') &&
           std::all_of(domain.begin() + 1, domain.end() - 1,
                       [](char c) { return is_alnum(c) || c == ':' || c == '.'; });
  }
  return local_ok && std::all_of(domain.begin(), domain.end(), [](char c) {
           return is_alnum(c) || c == '-' || c == '.' || is_utf8_byte(c);
         });
}

// The display name a phrase stands for: quoted strings lose their quotes
// and escapes, everything else stays as written.
std::string unquoted(std::string_view phrase) {
  std::string name;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (phrase[i] != '"') {
      name += phrase[i];
      continue;
    }
    const std::size_t close = closing_quote(phrase, i);
    for (std::size_t j = i + 1; j < close; ++j) {
      if (phrase[j] == '\\') ++j;
      name += phrase[j];
    }
    i = close;
  }
  return name;
}

ParsedAddress refused(AddressProblem problem) { return {{}, problem}; }

// Text that can stay as it is in a header: printable ASCII, nothing that
// reads as an encoded word, and no word too long to fold.
bool stays_readable(std::string_view text) {
  if (text.find("=?") != npos) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return false;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end - start > LONGEST_PLAIN_WORD) return false;
    start = end + 1;
  }
  return true;
}

// Encoded words separated by blanks, each cut between UTF-8 characters.
std::string encoded_words(std::string_view text) {
  std::string words;
  while (!text.empty()) {
    std::size_t take = std::min(ENCODED_WORD_BYTES, text.size());
    while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    if (take == 0) take = std::min(ENCODED_WORD_BYTES, text.size());  // not UTF-8: cut anywhere
    if (!words.empty()) words += ' ';
    words += "=?utf-8?b?" + base64_encode(text.substr(0, take)) + "?=";
    text.remove_prefix(take);
  }
  return words;
}

// A display name as a phrase: atoms as they are, other ASCII as a quoted
// string, anything else in encoded words.
std::string phrase(std::string_view name) {
  if (!stays_readable(name)) return encoded_words(name);
  if (std::all_of(name.begin(), name.end(), [](char c) { return is_atext(c) || c == ' '; }))
    return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string rendered(const MailAddress& address) {
  if (address.display_name.empty()) return address.address;
  return phrase(address.display_name) + " <" + address.address + ">";
}

// "Name: unit unit ...". A unit (one address of a list) moves whole to a
// new line when it does not fit on the current one; a unit too long for any
// line (a long subject) folds at its own blanks. A fold never comes before
// an empty word, which would leave a line of blanks only.
std::string folded(std::string_view name, const std::vector<std::string>& units) {
  std::string header(name);
  header += ':';
  std::size_t line = header.size();
  bool first = true;
  const auto fold_unless_fits = [&](std::size_t length) {
    if (!first && length > 0 && line + 1 + length > LINE_LENGTH) {
      header += "\r\n";
      line = 0;
    }
  };
  for (const std::string& unit : units) {
    if (1 + unit.size() <= LINE_LENGTH) fold_unless_fits(unit.size());
    for (std::size_t start = 0;;) {
      const std::size_t end = std::min(unit.find(' ', start), unit.size());
      fold_unless_fits(end - start);
      header += ' ';
      header.append(unit, start, end - start);
      line += 1 + end - start;
      first = false;
      if (end == unit.size()) break;
      start = end + 1;
    }
  }
  return header;
}

}  // namespace

ParsedAddress parse_address(std::string_view item) {
  item = trimmed(item);
  if (item.empty()) return refused(AddressProblem::empty);
  if (has_control(item)) return refused(AddressProblem::control_character);

  // What lies outside quoted strings decides the form.
  std::size_t ats = 0;
  std::size_t opens = 0;
  std::size_t closes = 0;
  std::size_t open = npos;
  std::size_t close = npos;
  for (std::size_t i = 0; i < item.size(); ++i) {
    if (item[i] == '"') {
      i = closing_quote(item, i);
      if (i == npos) return refused(AddressProblem::not_an_address);
    } else if (item[i] == '@') {
      ++ats;
    } else if (item[i] == '<') {
      ++opens;
      open = i;
    } else if (item[i] == '>') {
      ++closes;
      close = i;
    }
  }
  if (ats > 1 || opens > 1) return refused(AddressProblem::several_addresses);

  if (opens == 0 && closes == 0) {
    if (!is_address(item)) return refused(AddressProblem::not_an_address);
    return {{"", std::string(item)}, AddressProblem::none};
  }
  if (opens != 1 || closes != 1 || close != item.size() - 1)
    return refused(AddressProblem::not_an_address);
  const std::string_view address = trimmed(item.substr(open + 1, close - open - 1));
  if (!is_address(address)) return refused(AddressProblem::not_an_address);
  const std::string name = unquoted(item.substr(0, open));
  return {{std::string(trimmed(name)), std::string(address)}, AddressProblem::none};
}

std::string_view problem_text(AddressProblem problem) {
  switch (problem) {
    case AddressProblem::none:
      return "";
    case AddressProblem::empty:
      return "it is empty";
    case AddressProblem::control_character:
      return "it holds a line break or another control character";
    case AddressProblem::several_addresses:
      return "it holds more than one address";
    case AddressProblem::not_an_address:
      break;
  }
  return "it is not an e-mail address";
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> split_address_list(std::string_view list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      items.emplace_back(list.substr(start, i - start));
      start = i + 1;
    } else if (list[i] == '"') {
      const std::size_t close = closing_quote(list, i);
      if (close != npos) i = close;
    }
  }
  return items;
}

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = control_length(text, i);
    if (length == 0) {
      shown += text[i++];
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i + length - 1]);
    char escape[8];
    if (length == 2) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
    } else if (c == '\r') {
      std::snprintf(escape, sizeof escape, "\\r");
    } else if (c == '\n') {
      std::snprintf(escape, sizeof escape, "\\n");
    } else if (c == '\t') {
      std::snprintf(escape, sizeof escape, "\\t");
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
    }
    shown += escape;
    i += length;
  }
  return shown;
}

std::string address_header(std::string_view name, const std::vector<MailAddress>& addresses) {
  std::vector<std::string> units;
  for (const MailAddress& address : addresses) {
    if (!units.empty()) units.back() += ',';
    units.push_back(rendered(address));
  }
  return folded(name, units);
}

std::string text_header(std::string_view name, std::string_view text) {
  std::string flat;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = control_length(text, i);
    flat += length == 0 ? text[i] : ' ';
    i += std::max<std::size_t>(length, 1);
  }
  const std::string_view value = trimmed(flat);
  return folded(name, {stays_readable(value) ? std::string(value) : encoded_words(value)});
}

bool plain_file_name_header(std::string_view file_name) {
  return std::all_of(file_name.begin(), file_name.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string encoded_attachment_disposition(std::string_view file_name) {
  // attr-char of RFC 2231: the rest is percent-encoded, byte by byte.
  constexpr std::string_view KEPT = "!#$&+-.^_`|~";
  constexpr std::size_t SEGMENT_CHARACTERS = 48;
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::vector<std::string> segments(1);
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    std::string piece;
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      piece = c;
    } else if (KEPT.find(c) != std::string_view::npos) {
      piece = c;
    } else {
      piece = {'%', HEX[byte >> 4], HEX[byte & 0x0f]};
    }
    // A segment ends between escapes, never inside one.
    if (segments.back().size() + piece.size() > SEGMENT_CHARACTERS) segments.emplace_back();
    segments.back() += piece;
  }
  std::string line = "Content-Disposition: attachment";
  for (std::size_t n = 0; n < segments.size(); ++n) {
    line += ";\r\n filename*" + std::to_string(n) + "*=" + (n == 0 ? "UTF-8''" : "") + segments[n];
  }
  return line;
}

}  // namespace korvane
