#include "notify/tls_trust.hpp"

#include <cstdlib>

#include "notify/curl_easy.hpp"

namespace korvane {

std::string trusted_bundle() {
  const char* bundle = std::getenv(CA_FILE_VARIABLE);
  if (bundle != nullptr && *bundle != '\0') return bundle;
#ifdef _WIN32
  return "cacert.pem";
#else
  return "";
#endif
}

void apply_tls_trust(CURL* handle) {
  // libcurl verifies by default; saying so here keeps it true whatever else
  // a caller sets on the handle.
  if (curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK)
    throw CurlError("libcurl refused certificate verification");

  const std::string bundle = trusted_bundle();
  if (bundle.empty()) return;
  if (curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str()) != CURLE_OK)
    throw CurlError("libcurl refused the certificate bundle " + bundle);
  // The bundle replaces the system's store: libcurl would otherwise still
  // look in its built-in certificate folder as well.
  if (curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr)) != CURLE_OK)
    throw CurlError("libcurl refused to drop its certificate folder");
}

}  // namespace korvane
