/*
 * Checks how gui_certificate chooses the HTTPS certificate and key for the GUI. When no files are
 * set, it generates a self-signed pair in the given folder once and reuses it on later starts.
 * When the operator names their own files, it checks them and returns them as given. Each test
 * gets a fresh folder_ for generated files and a separate elsewhere_ for operator-style pairs, and
 * logs go to console_ so the messages can be matched. Certificates are inspected with OpenSSL's
 * parse and check functions, and refusals are expected as Failure exceptions whose text names the
 * setting and the file.
 */
#include "ui/gui_certificate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using korvane::test_support::TempDir;
using korvane::test_support::read_file;
using korvane::test_support::write_file;

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Reads the first PEM certificate in the file into a unique_ptr that frees it. A file holding no
// certificate yields an empty pointer rather than an exception, which is why callers ASSERT_TRUE
// on the result. Only a file that cannot be opened throws.
Certificate parsed(const std::filesystem::path& file) {
  FILE* in = std::fopen(file.c_str(), "r");
  if (!in) throw std::runtime_error("cannot open " + file.string());
  X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  return Certificate(certificate, X509_free);
}

// What `openssl x509 -fingerprint -sha256` prints after its "=".
std::string openssl_fingerprint(const std::filesystem::path& file) {
  // The path goes in single quotes so the shell keeps a path with spaces as one argument. All
  // output is collected, and only the text after the first '=' is kept, without its line ending.
  const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + file.string() + "'";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[256];
  while (out && std::fgets(buffer, sizeof buffer, out)) text += buffer;
  if (out) pclose(out);
  const auto equals = text.find('=');
  // If the tool could not run or printed no '=', the empty result makes the comparison in the test
  // fail instead of throwing here.
  if (equals == std::string::npos) return "";
  text = text.substr(equals + 1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class GuiCertificateTest : public ::testing::Test {
 protected:
  // The fixed file names inside folder_ where gui_certificate puts its own pair, because prepare
  // passes folder_ as the place to generate into.
  GuiCertificate generated() const {
    return {folder_.path() / GENERATED_CERTIFICATE_FILE, folder_.path() / GENERATED_KEY_FILE};
  }
  // Empty certificate and key paths mean the settings are unset, so the defaults give the
  // first-start case. The host is the name the generated certificate should carry.
  GuiCertificate prepare(std::string_view certificate = "", std::string_view key = "",
                         std::string_view host = "station7.fire.example") {
    return gui_certificate(certificate, key, folder_.path(), host, log_);
  }
  // A second, unrelated pair, as an operator's own files.
  GuiCertificate other_pair(const std::string& name) {
    // Kept in elsewhere_ so these files never share names with the generated pair, and tests can
    // check that folder_ stays empty.
    const GuiCertificate pair{elsewhere_.path() / (name + ".crt"), elsewhere_.path() / (name + ".key")};
    make_self_signed_certificate(pair, "other.example");
    return pair;
  }

  TempDir folder_;
  TempDir elsewhere_;
  std::ostringstream console_;
  // Declared after folder_ because its initializer uses folder_.path(), and members are built in
  // declaration order.
  Logger log_{console_, folder_.path() / "logfiles", 0};
};

// First start with nothing configured: it expects the generated paths, a "made" log line, a key
// only its owner can use, and a certificate for the host plus the loopback names and addresses.
TEST_F(GuiCertificateTest, TheFirstStartMakesAPrivateKeyAndACertificateForThisMachine) {
  const GuiCertificate pair = prepare();
  EXPECT_EQ(pair.certificate, generated().certificate);
  EXPECT_EQ(pair.key, generated().key);
  EXPECT_THAT(console_.str(), HasSubstr("GUI certificate made: " + pair.certificate.string()));

  struct stat key_status {};
  ASSERT_EQ(stat(pair.key.c_str(), &key_status), 0);
  // Masking with 0777 drops the file-type bits from st_mode, leaving the permissions, which must
  // be owner read and write only.
  EXPECT_EQ(key_status.st_mode & 0777, 0600u);

  const Certificate certificate = parsed(pair.certificate);
  ASSERT_TRUE(certificate);
  for (const char* name : {"station7.fire.example", "localhost"}) {
    // X509_check_host returns 1 on a match and 0 when no name in the certificate fits.
    EXPECT_EQ(X509_check_host(certificate.get(), name, 0, 0, nullptr), 1) << name;
  }
  for (const char* address : {"127.0.0.1", "::1"}) {
    EXPECT_EQ(X509_check_ip_asc(certificate.get(), address, 0), 1) << address;
  }
  // A name that was not asked for must not match.
  EXPECT_EQ(X509_check_host(certificate.get(), "other.example", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ca(certificate.get()), 0) << "browsers refuse a CA certificate as a server's own";
  EXPECT_EQ(X509_check_purpose(certificate.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
  // The certificate verifies against its own public key, which shows it signed itself.
  EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1) << "self-signed";
  // Valid now and for many years.
  std::time_t in_ten_years = std::time(nullptr) + 10L * 366 * 24 * 3600;
  // A negative result means notBefore already lies in the past, so the certificate is valid now.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(certificate.get())), 0);
  // Ten years of 366 days is 316,224,000 seconds ahead, and notAfter must lie beyond that moment.
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(certificate.get()), &in_ten_years), 0);
}

// A second start on the same folder must return byte-identical files and log nothing containing
// "made", so a fingerprint pinned by a client still holds.
TEST_F(GuiCertificateTest, LaterStartsReuseThePairSoAPinnedFingerprintHolds) {
  const GuiCertificate first = prepare();
  const std::string certificate = read_file(first.certificate);
  const std::string key = read_file(first.key);
  const std::string fingerprint = certificate_fingerprint(first.certificate);
  // Clears the log so the Not(HasSubstr) check below sees only the second start.
  console_.str("");

  const GuiCertificate again = prepare();
  EXPECT_EQ(read_file(again.certificate), certificate);
  EXPECT_EQ(read_file(again.key), key);
  EXPECT_EQ(certificate_fingerprint(again.certificate), fingerprint);
  EXPECT_THAT(console_.str(), Not(HasSubstr("made")));
}

TEST_F(GuiCertificateTest, TheFingerprintIsTheOneOpensslPrints) {
  const GuiCertificate pair = prepare();
  const std::string fingerprint = certificate_fingerprint(pair.certificate);
  EXPECT_EQ(fingerprint, openssl_fingerprint(pair.certificate));
  // 32 upper-case hex pairs joined by colons, one pair per byte of a SHA-256 digest.
  EXPECT_THAT(fingerprint, ::testing::MatchesRegex("([0-9A-F]{2}:){31}[0-9A-F]{2}"));
  // Another certificate has another fingerprint.
  EXPECT_NE(certificate_fingerprint(other_pair("b").certificate), fingerprint);
}

// Only a key exists, with no certificate beside it, so the start builds a new pair instead of
// refusing a mismatch as the last test does.
TEST_F(GuiCertificateTest, AHalfMadePairIsMadeAnew) {
  write_file(generated().key, "a key from a start that was cut short");
  const GuiCertificate pair = prepare();
  EXPECT_THAT(read_file(pair.key), HasSubstr("BEGIN PRIVATE KEY"));
  EXPECT_THAT(read_file(pair.certificate), HasSubstr("BEGIN CERTIFICATE"));
}

TEST_F(GuiCertificateTest, AHostNameThatIsNotADnsNameStaysOutOfTheCertificate) {
  const GuiCertificate pair = prepare("", "", "st7,IP:10.9.8.7");
  const Certificate certificate = parsed(pair.certificate);
  ASSERT_TRUE(certificate);
  EXPECT_NE(X509_check_ip_asc(certificate.get(), "10.9.8.7", 0), 1);
  EXPECT_EQ(X509_check_host(certificate.get(), "localhost", 0, 0, nullptr), 1);
}

TEST_F(GuiCertificateTest, TheOperatorsOwnPairIsServedAndNothingIsMade) {
  const GuiCertificate own = other_pair("own");
  // The operator's paths come back unchanged and nothing is written to folder_.
  const GuiCertificate pair = prepare(own.certificate.string(), own.key.string());
  EXPECT_EQ(pair.certificate, own.certificate);
  EXPECT_EQ(pair.key, own.key);
  EXPECT_FALSE(std::filesystem::exists(generated().certificate));
  EXPECT_FALSE(std::filesystem::exists(generated().key));
}

TEST_F(GuiCertificateTest, AnUnusablePairIsRefusedNamingTheSettingAndTheFile) {
  const GuiCertificate own = other_pair("own");
  const GuiCertificate stranger = other_pair("stranger");
  const std::string missing = (elsewhere_.path() / "missing.crt").string();
  const std::string garbage = (elsewhere_.path() / "garbage.pem").string();
  write_file(garbage, "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  const std::string cert = own.certificate.string();
  const std::string key = own.key.string();
  // Each case is a certificate path, a key path (empty meaning unset) and the pieces the Failure
  // text must contain. The last case pairs two well-formed files from different pairs, so only a
  // key comparison can tell them apart. The case using cert as its key shows that a certificate is
  // not read as a key.
  const struct {
    std::string certificate, key;
    std::vector<std::string> message_names;
  } cases[] = {
      {cert, "", {"tls_key is empty while tls_certificate is set"}},
      {"", key, {"tls_certificate is empty while tls_key is set"}},
      {missing, key, {"tls_certificate", missing}},
      {cert, missing, {"tls_key", missing}},
      {garbage, key, {"tls_certificate " + garbage + " is not a PEM certificate"}},
      {cert, garbage, {"tls_key " + garbage + " is not an unencrypted PEM private key"}},
      {cert, cert, {"tls_key " + cert + " is not an unencrypted PEM private key"}},
      {cert, stranger.key.string(), {"tls_key " + stranger.key.string() + " is not the key of tls_certificate " + cert}},
  };
  // Every case must throw, and none may fall back to generating a pair in folder_.
  for (const auto& c : cases) {
    try {
      prepare(c.certificate, c.key);
      ADD_FAILURE() << "accepted " << c.certificate << " with " << c.key;
    } catch (const Failure& failure) {
      for (const auto& name : c.message_names) EXPECT_THAT(failure.what(), HasSubstr(name)) << c.certificate;
    }
    EXPECT_FALSE(std::filesystem::exists(generated().certificate)) << "made one instead: " << c.certificate;
  }
}

TEST_F(GuiCertificateTest, AGeneratedPairThatNoLongerMatchesIsRefusedNotReplaced) {
  const GuiCertificate pair = prepare();
  const GuiCertificate stranger = other_pair("stranger");
  // Overwrites the generated key with an unrelated one while the generated certificate stays. The
  // start must then fail naming the key and leave the certificate as it was, instead of replacing
  // a pinned pair.
  std::filesystem::copy_file(stranger.key, pair.key, std::filesystem::copy_options::overwrite_existing);
  const std::string certificate = read_file(pair.certificate);
  try {
    prepare();
    ADD_FAILURE() << "a mismatched pair was accepted";
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), AllOf(HasSubstr(pair.key.string()), HasSubstr("is not the key of")));
  }
  EXPECT_EQ(read_file(pair.certificate), certificate) << "a pinned certificate was replaced";
}

}  // namespace
}  // namespace korvane
