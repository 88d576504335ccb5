#include "notify/tls_trust.hpp"

#include <cstdlib>
#include <string>

#include "notify/curl_easy.hpp"

namespace korvane {

void apply_tls_trust(CURL* handle) {
  // libcurl verifies by default; saying so here keeps it true whatever else
  // a caller sets on the handle.
  if (curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) != CURLE_OK)
    throw CurlError("libcurl refused certificate verification");

  const char* bundle = std::getenv(CA_FILE_VARIABLE);
#ifdef _WIN32
  if (bundle == nullptr || *bundle == '\0') bundle = "cacert.pem";
#endif
  if (bundle == nullptr || *bundle == '\0') return;
  if (curl_easy_setopt(handle, CURLOPT_CAINFO, bundle) != CURLE_OK)
    throw CurlError("libcurl refused the certificate bundle " + std::string(bundle));
  // The bundle replaces the system's store: libcurl would otherwise still
  // look in its built-in certificate folder as well.
  if (curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr)) != CURLE_OK)
    throw CurlError("libcurl refused to drop its certificate folder");
}

}  // namespace korvane
