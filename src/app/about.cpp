/*
 * Builds the --version text by asking each linked library for the version it reports at run time.
 * Only the JSON and command-line lines differ: those two are header-only libraries, so their
 * versions come from the header macros compiled into this build.
 */
#include "app/about.hpp"

#include <CLI/Version.hpp>
#include <curl/curl.h>
#include <fftw3.h>
#include <openssl/crypto.h>
#include <portaudio.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sodium.h>
#include <soxr.h>

#include <nlohmann/json.hpp>

#include "app/build_version.hpp"

namespace korvane {

std::string about_text() {
  std::string text = "Korvane version " + std::string(build_version()) + "\nbuilt with:";
  // Each call appends a line break, two spaces, the label, a colon and the reported text, so the
  // result never ends with a line break; library("FFT", "x") adds "\n  FFT: x".
  const auto library = [&text](std::string_view name, std::string_view reported) {
    text += "\n  " + std::string(name) + ": " + std::string(reported);
  };
  library("audio", Pa_GetVersionInfo()->versionText);
  library("FFT", fftw_version);
  library("audio files", sf_version_string());
  library("scan resampling", soxr_version());
  library("AMR resampling", src_get_version());
  library("network", curl_version());
  library("TLS and DES", OpenSSL_version(OPENSSL_VERSION));
  library("credential protection", std::string("libsodium ") + sodium_version_string());
  library("JSON", "nlohmann/json " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
                      std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
                      std::to_string(NLOHMANN_JSON_VERSION_PATCH));
  library("command line", std::string("CLI11 ") + CLI11_VERSION);
  return text;
}

}  // namespace korvane
