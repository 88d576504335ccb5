/*
 * Turns JSON into the compact text sent to pages, turns an editor's JSON value into .cfg text, and
 * shortens long values for messages by counting UTF-8 characters.
 */
#include "ui/exchanged_value.hpp"

#include "core/number_format.hpp"
#include "core/settings_file.hpp"

namespace korvane {

namespace {

template <class Json>
std::string text_of(const Json& value) {
  // Compact output (indent -1), non-ASCII left as UTF-8 rather than escaped, and invalid UTF-8
  // replaced with U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A UTF-8 continuation byte has the form 10xxxxxx; every other byte starts a character.
bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string json_text(const nlohmann::json& value) { return text_of(value); }

std::string json_text(const nlohmann::ordered_json& value) { return text_of(value); }

std::optional<std::string> exchanged_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return format_real(value.get<double>());
  return std::nullopt;
}

bool fits_one_line(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos && SettingsFile::takes_value(text);
}

std::string shown_value(std::string_view text) {
  std::size_t characters = 0;
  std::size_t cut = text.size();  // the byte where character SHOWN_CHARACTERS + 1 starts
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!starts_character(text[at])) continue;
    // For 100 characters, cut lands on the byte where the 81st starts, giving the first 80, then
    // "… (100 characters)".
    if (characters == SHOWN_CHARACTERS) cut = at;
    ++characters;
  }
  if (characters <= SHOWN_CHARACTERS) return std::string(text);
  return std::string(text.substr(0, cut)) + "… (" + std::to_string(characters) + " characters)";
}

}  // namespace korvane
