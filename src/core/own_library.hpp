// Korvane's own shared libraries, loaded at run time: installed in
// ../lib/korvane/ from the executable, or, in a build tree, where they were
// built.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

struct LoadedLibrary {
  void* handle = nullptr;  // dlopen's, kept for the life of the process
  std::string failure;     // why no candidate loaded, when none did
};

// Loads `file_name` from the installed place or else from `built`, with
// dlopen's `flags`.
LoadedLibrary load_own_library(const char* file_name, const std::filesystem::path& built, int flags);

}  // namespace korvane
