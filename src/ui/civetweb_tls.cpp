#include "ui/civetweb_tls.hpp"

#include <dlfcn.h>

#include <system_error>
#include <vector>

namespace korvane {

namespace {

constexpr const char* LIBRARY = "libkorvane_civetweb_ssl.so";

std::vector<std::filesystem::path> candidates() {
  std::error_code failed;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", failed);
  std::vector<std::filesystem::path> paths;
  if (!failed) paths.push_back(executable.parent_path().parent_path() / "lib" / "korvane" / LIBRARY);
  paths.push_back(KORVANE_CIVETWEB_SSL_BUILT);
  return paths;
}

std::string load() {
  std::string reasons;
  for (const auto& path : candidates()) {
    // Kept loaded for the life of the process, as civetweb keeps libssl.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) return "";
    const char* reason = dlerror();
    reasons += (reasons.empty() ? "" : "; ") + std::string(reason ? reason : path.string());
  }
  return "cannot load " + std::string(LIBRARY) + ": " + reasons;
}

}  // namespace

const std::string& load_civetweb_ssl_compat() {
  static const std::string failure = load();
  return failure;
}

}  // namespace korvane
