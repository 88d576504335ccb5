// Values exchanged with the GUI's pages: JSON as the text that goes to a
// page, and a value as the editors send it into a .cfg file (a JSON text or
// number, which must come back the same from the file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

// A JSON value as text; text that is not UTF-8 (a file name, a log line)
// goes with replacement characters rather than failing the call.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

// Texts as they are, whole numbers in decimal, reals in their shortest
// decimal form ("587", "1.0", "0.02"); none for any other kind of value.
std::optional<std::string> exchanged_text(const nlohmann::ordered_json& value);

// A value as an editor's message quotes it: whole up to SHOWN_CHARACTERS
// characters, else its first ones, "…" and its length ("… (10240
// characters)"), so that the reason after it stays in view.
inline constexpr std::size_t SHOWN_CHARACTERS = 80;
std::string shown_value(std::string_view text);

// Whether a .cfg file holds `text` on one line as it is: no line break, and
// every "%" is "%%" or a reference.
bool fits_one_line(std::string_view text);

}  // namespace korvane
