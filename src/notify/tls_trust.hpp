// Which certificate authorities the program trusts for its TLS connections
// (SMTP, the paging service, remote tone files). Verification itself is
// always on; this only chooses the bundle.
#pragma once

#include <curl/curl.h>

#include <string>

namespace korvane {

// Environment variable naming a PEM bundle that replaces the system's
// trusted authorities, for private or test certificate authorities.
inline constexpr const char* CA_FILE_VARIABLE = "KORVANE_CA_FILE";

// The PEM bundle that replaces the system's store: the file KORVANE_CA_FILE
// names, or on Windows ./cacert.pem; empty when the system's store is used.
std::string trusted_bundle();

// Points `handle` at the bundle named by KORVANE_CA_FILE when it is set and
// not empty; it is then the only store trusted (libcurl's built-in bundle
// and certificate folder are both dropped). On Windows, where libcurl has no
// system store to fall back on, ./cacert.pem is used otherwise. Elsewhere
// libcurl's default store stays.
// Throws CurlError when libcurl refuses the option.
void apply_tls_trust(CURL* handle);

}  // namespace korvane
