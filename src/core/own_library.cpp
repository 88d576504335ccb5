/*
 * Tries each candidate path for a shared library in turn, keeping the first handle dlopen gives
 * and collecting every reason when none does.
 */
#include "core/own_library.hpp"

#include <dlfcn.h>

#include <system_error>
#include <vector>

namespace korvane {

namespace {

std::vector<std::filesystem::path> candidates(const char* file_name, const std::filesystem::path& built) {
  std::error_code failed;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", failed);
  std::vector<std::filesystem::path> paths;
  // For an executable in some prefix's bin folder, this gives prefix/lib/korvane/file_name. If
  // /proc/self/exe cannot be read, only `built` is tried.
  if (!failed) paths.push_back(executable.parent_path().parent_path() / "lib" / "korvane" / file_name);
  paths.push_back(built);
  return paths;
}

}  // namespace

LoadedLibrary load_own_library(const char* file_name, const std::filesystem::path& built, int flags) {
  LoadedLibrary loaded;
  for (const auto& path : candidates(file_name, built)) {
    loaded.handle = dlopen(path.c_str(), flags);
    if (loaded.handle) return {loaded.handle, ""};
    const char* reason = dlerror();
    // Each failed candidate adds dlerror's text, or the path when there is none, joined by "; ".
    loaded.failure += (loaded.failure.empty() ? "" : "; ") + std::string(reason ? reason : path.string());
  }
  // Reached only when every candidate failed.
  loaded.failure = "cannot load " + std::string(file_name) + ": " + loaded.failure;
  return loaded;
}

}  // namespace korvane
