/*
 * Rejects empty, ".", ".." and names holding a slash, backslash or control character.
 */
#include "core/paths.hpp"

#include <algorithm>

#include "core/text_lines.hpp"

namespace korvane {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || is_control(c);
  });
}

}  // namespace korvane
