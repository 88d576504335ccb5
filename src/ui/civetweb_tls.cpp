#include "ui/civetweb_tls.hpp"

#include <dlfcn.h>

#include "core/own_library.hpp"

namespace korvane {

namespace {

std::string load() {
  // Kept loaded for the life of the process, as civetweb keeps libssl.
  return load_own_library("libkorvane_civetweb_ssl.so", KORVANE_CIVETWEB_SSL_BUILT, RTLD_NOW | RTLD_GLOBAL).failure;
}

}  // namespace

const std::string& load_civetweb_ssl_compat() {
  static const std::string failure = load();
  return failure;
}

}  // namespace korvane
