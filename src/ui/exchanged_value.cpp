#include "ui/exchanged_value.hpp"

#include "core/number_format.hpp"
#include "core/settings_file.hpp"

namespace korvane {

namespace {

template <class Json>
std::string text_of(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

}  // namespace korvane
