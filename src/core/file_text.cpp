/*
 * Reads a whole file in binary mode, so the bytes come back unchanged.
 */
#include "core/file_text.hpp"

#include <fstream>
#include <iterator>

#include "core/errors.hpp"

namespace korvane {

std::string read_whole_file(const std::filesystem::path& path, std::string_view what) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Failure("cannot open " + std::string(what) + " " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reaching end of file sets eof and fail, which is normal; only bad() signals a real read error.
  if (file.bad()) throw Failure("cannot read " + std::string(what) + " " + path.string());
  return bytes;
}

}  // namespace korvane
