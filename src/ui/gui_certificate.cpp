/*
 * Chooses, makes and checks the GUI's TLS pair with OpenSSL. gui_certificate either checks the
 * operator's two files or, when neither is set, makes the generated pair once in the working
 * folder and checks it. make_self_signed_certificate builds an EC key and a self-signed
 * certificate in memory, then writes both as PEM files that must not exist yet.
 * certificate_fingerprint hashes a certificate for display, and use_gui_certificate loads the pair
 * into civetweb's SSL_CTX. OpenSSL objects are held by unique_ptrs that call OpenSSL's own free
 * functions, and failures read and clear OpenSSL's error queue.
 */
#include "ui/gui_certificate.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

// 7300 days, which X509_time_adj_ex counts from now.
constexpr long VALID_DAYS = 20 * 365;
// A station clock a little behind still accepts a certificate made now.
constexpr long BACKDATED_SECONDS = 24 * 60 * 60;
constexpr std::string_view CERTIFICATE_SETTING = "tls_certificate";
constexpr std::string_view KEY_SETTING = "tls_key";

// A deleter type calling the OpenSSL free function given as a template argument, so each alias
// below frees its object OpenSSL's way without storing a function pointer.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* pointer) const { Free(pointer); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// OpenSSL's reason for the last failure, or `fallback` when it gave none.
std::string openssl_reason(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  // The whole queue is cleared, so a later failure does not report a stale reason.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : std::string(fallback);
}

// What a failure names: the setting that gave the file, or the generated file.
struct Source {
  std::string_view setting;  // empty: the generated pair
  std::filesystem::path file;

  std::string_view what() const { return setting.empty() ? "the GUI's generated file" : setting; }
  std::string named() const {
    return setting.empty() ? "the GUI's generated " + file.filename().string() + " " + file.string()
                           : std::string(setting) + " " + file.string();
  }
};

Bio memory_of(const std::string& bytes) {
  // A read-only memory BIO over the caller's bytes, which must outlive it. Callers use it as a
  // temporary that dies at the end of the full expression, while bytes lives on.
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Certificate read_certificate(const Source& source) {
  const std::string bytes = read_file_bytes(source.file, source.what());
  // Only the first PEM certificate is parsed; any chain after it is not looked at here.
  Certificate certificate(PEM_read_bio_X509(memory_of(bytes).get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    throw Failure(source.named() + " is not a PEM certificate: " + openssl_reason("no certificate found"));
  }
  return certificate;
}

Key read_key(const Source& source) {
  const std::string bytes = read_file_bytes(source.file, source.what());
  // No pass phrase callback: an encrypted key fails here instead of asking a console.
  Key key(PEM_read_bio_PrivateKey(memory_of(bytes).get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!key) throw Failure(source.named() + " is not an unencrypted PEM private key: " + openssl_reason("no key found"));
  return key;
}

void check_pair(const Source& certificate_source, const Source& key_source) {
  const Certificate certificate = read_certificate(certificate_source);
  const Key key = read_key(key_source);
  // X509_check_private_key compares the key with the certificate's public key. Its error entries
  // are cleared because the Failure names the files instead.
  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    ERR_clear_error();
    throw Failure(key_source.named() + " is not the key of " + certificate_source.named());
  }
}

// Letters, digits, hyphens and dots: the only names put into the certificate.
bool is_dns_name(std::string_view name) {
  // "localhost" is left out because name_certificate always lists it, so it is never named twice.
  // 253 characters is the longest DNS name.
  return !name.empty() && name.size() <= 253 && name != "localhost" &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
         });
}

void add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is its own issuer and subject, since it signs itself. The "hash" subject key
  // identifier reads the public key through this context.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    throw Failure("cannot add the extension " + value + " to the GUI certificate: " + openssl_reason("refused"));
  }
}

void name_certificate(X509* certificate, std::string_view host_name) {
  X509_NAME* name = X509_get_subject_name(certificate);
  // A common name holds at most 64 characters; the full name is in the alternative names.
  const std::string common_name = is_dns_name(host_name) ? std::string(host_name.substr(0, 64)) : "localhost";
  const auto add = [name](const char* field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
  };
  add("O", "Korvane");
  add("CN", common_name);
  // Issuer equals subject: the certificate is self-signed.
  X509_set_issuer_name(certificate, name);
  std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  if (is_dns_name(host_name)) names = "DNS:" + std::string(host_name) + "," + names;
  add_extension(certificate, NID_subject_alt_name, names);
  // Browsers refuse a CA certificate as a server's own.
  add_extension(certificate, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, NID_ext_key_usage, "serverAuth");
  add_extension(certificate, NID_subject_key_identifier, "hash");
}

Certificate signed_certificate(EVP_PKEY* key, std::string_view host_name) {
  Certificate certificate(X509_new());
  const Number serial(BN_new());
  // Each step is checked in order, and the first failure throws. The serial is 127 random bits, so
  // it is positive and fits in 16 bytes. notBefore is set one day back, and notAfter 7300 days
  // ahead.
  if (!certificate || !serial || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -BACKDATED_SECONDS) ||
      !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), VALID_DAYS, 0, nullptr) ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    throw Failure("cannot make the GUI certificate: " + openssl_reason("out of memory"));
  }
  // Names and extensions go in before signing, since the signature covers them.
  name_certificate(certificate.get(), host_name);
  if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) {
    throw Failure("cannot sign the GUI certificate: " + openssl_reason("refused"));
  }
  return certificate;
}

template <typename Write>
std::string pem_text(Write write) {
  const Bio memory(BIO_new(BIO_s_mem()));
  // Succeeds only when write returns 1, as the PEM_write_bio functions do on success.
  if (!memory || write(memory.get()) != 1) throw Failure("cannot write PEM text: " + openssl_reason("out of memory"));
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory.get(), &data);
  // data points into the BIO's own buffer, so it is copied out before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

void create_once(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  if (!create_file_once(path, bytes, mode)) {
    throw Failure("cannot make the GUI certificate: " + path.string() + " exists already");
  }
}

// What an interrupted first start left (one file of the pair) is made anew.
bool generated_pair_complete(const GuiCertificate& files) {
  std::error_code failed;
  // An error from exists counts as a missing file, so the pair is made anew.
  const bool certificate = std::filesystem::exists(files.certificate, failed);
  const bool key = std::filesystem::exists(files.key, failed);
  if (certificate && key) return true;
  // Both are removed, errors ignored, so create_once, which refuses an existing path, can write a
  // fresh pair.
  std::filesystem::remove(files.certificate, failed);
  std::filesystem::remove(files.key, failed);
  return false;
}

}  // namespace

GuiCertificate gui_certificate(std::string_view tls_certificate, std::string_view tls_key,
                               const std::filesystem::path& folder, std::string_view host_name, Logger& log) {
  // Setting either one selects the operator's pair.
  if (!tls_certificate.empty() || !tls_key.empty()) {
    if (tls_certificate.empty() || tls_key.empty()) {
      // With tls_key set and tls_certificate empty, the message reads "tls_certificate is empty
      // while tls_key is set: …".
      throw Failure(std::string(tls_certificate.empty() ? CERTIFICATE_SETTING : KEY_SETTING) +
                    " is empty while " + std::string(tls_certificate.empty() ? KEY_SETTING : CERTIFICATE_SETTING) +
                    " is set: the GUI needs both, or neither for a generated certificate");
    }
    const GuiCertificate given{std::filesystem::path(tls_certificate), std::filesystem::path(tls_key)};
    // The operator's files are only read and checked, never created or changed.
    check_pair({CERTIFICATE_SETTING, given.certificate}, {KEY_SETTING, given.key});
    return given;
  }
  const GuiCertificate generated{folder / GENERATED_CERTIFICATE_FILE, folder / GENERATED_KEY_FILE};
  if (!generated_pair_complete(generated)) {
    make_self_signed_certificate(generated, host_name);
    log.line("GUI certificate made: " + generated.certificate.string() + " with its key " + generated.key.string());
  }
  // The pair is checked even when just made, so the files read back from disk are the ones served.
  check_pair({"", generated.certificate}, {"", generated.key});
  return generated;
}

void make_self_signed_certificate(const GuiCertificate& files, std::string_view host_name) {
  const Key key(EVP_EC_gen("P-256"));
  if (!key) throw Failure("cannot make the GUI certificate's key: " + openssl_reason("refused"));
  const Certificate certificate = signed_certificate(key.get(), host_name);
  const std::string key_text = pem_text([&key](BIO* out) {
    // A null cipher writes the key unencrypted, which read_key needs because it offers no pass
    // phrase.
    return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string certificate_text =
      pem_text([&certificate](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });
  // The key first: a certificate present means its key is complete.
  create_once(files.key, key_text, 0600);
  // The certificate is made readable by all (0644), while the key stays owner-only.
  create_once(files.certificate, certificate_text, 0644);
}

std::string certificate_fingerprint(const std::filesystem::path& certificate) {
  const Certificate read = read_certificate({"", certificate});
  // EVP_MAX_MD_SIZE holds any digest; SHA-256 fills 32 bytes of it.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(read.get(), EVP_sha256(), digest, &size) != 1) {
    throw Failure("cannot hash " + certificate.string() + ": " + openssl_reason("refused"));
  }
  constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) text += ':';
    // A byte 0xA7 becomes "A7". 32 bytes give 32 pairs and 31 colons, 95 characters.
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0x0f];
  }
  return text;
}

bool use_gui_certificate(void* ssl_context, const GuiCertificate& files) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  // The steps run in order and stop at the first refusal. SSL_CTX_check_private_key confirms the
  // loaded key matches the loaded certificate.
  const bool used = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_use_certificate_chain_file(context, files.certificate.c_str()) == 1 &&
                    SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                    SSL_CTX_check_private_key(context) == 1;
  // The queue is cleared on success and on failure, so no later OpenSSL call finds these entries.
  ERR_clear_error();
  return used;
}

}  // namespace korvane
