// The certificate the GUI server speaks TLS with while remote access is on:
// the operator's own (tls_certificate, tls_key), or a self-signed one made
// in the working folder at the first start and reused afterwards, so that
// a fingerprint pinned once stays valid. Serving the pages is gui_server's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

class Logger;

struct GuiCertificate {
  std::filesystem::path certificate;  // PEM: the server's certificate, then any chain
  std::filesystem::path key;          // PEM: its private key
};

// The generated pair's files in the working folder.
inline constexpr const char* GENERATED_CERTIFICATE_FILE = "gui-certificate.pem";
inline constexpr const char* GENERATED_KEY_FILE = "gui-key.pem";

// The pair to serve. With tls_certificate or tls_key set, both must be and
// they are that pair; else the generated pair in `folder`, made now (logged)
// when either file is missing. Fails with a Failure naming the setting (or
// the generated file) and the file when a pair is incomplete, unreadable,
// not PEM, or its key is not the certificate's; never falls back to another.
GuiCertificate gui_certificate(std::string_view tls_certificate, std::string_view tls_key,
                               const std::filesystem::path& folder, std::string_view host_name, Logger& log);

// A self-signed EC P-256 certificate for `host_name` (left out when it is
// not a plain DNS name), localhost, 127.0.0.1 and ::1, valid for 20 years,
// written to the pair's paths: the key with mode 0600, then the certificate.
// Fails with a Failure when something exists at either path already or a
// file cannot be written.
void make_self_signed_certificate(const GuiCertificate& files, std::string_view host_name);

// The SHA-256 fingerprint of the PEM certificate's first certificate as
// `openssl x509 -fingerprint -sha256` prints it: upper-case hex pairs joined
// by ":". Fails with a Failure when the file cannot be read or parsed.
std::string certificate_fingerprint(const std::filesystem::path& certificate);

// Puts the pair into an OpenSSL SSL_CTX (given untyped, as civetweb hands
// it over) with TLS 1.2 as the oldest version spoken. False when OpenSSL
// refuses either file.
bool use_gui_certificate(void* ssl_context, const GuiCertificate& files);

}  // namespace korvane
