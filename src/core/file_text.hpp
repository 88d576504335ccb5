// Reading a whole file into memory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

// The file's bytes. Fails with a Failure naming `what` and the path when the
// file cannot be opened or read.
std::string read_whole_file(const std::filesystem::path& path, std::string_view what);

}  // namespace korvane
