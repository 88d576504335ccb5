// KORVANE_CA_FILE replaces the system's trust store rather than adding to
// it. The system store here is libcurl's built-in bundle and certificate
// folder; each case runs in a child process with a mount namespace of its
// own, where that folder is hidden behind one that trusts only the test
// authority, so nothing outside the test changes.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "core/log.hpp"
#include "notify/curl_easy.hpp"
#include "notify/paging_service.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr int TRUSTED = 0;
constexpr int REFUSED = 1;
constexpr int OTHER_FAILURE = 2;

// The name OpenSSL looks a certificate up by in a hashed folder.
std::string hashed_name(const fs::path& certificate) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(certificate.c_str(), "r"), std::fclose);
  if (!file) throw std::runtime_error("cannot open " + certificate.string());
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
  if (!x509) throw std::runtime_error("cannot read " + certificate.string());
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x509.get()));
  return name;
}

// Hides `system_folder` behind `replacement` for this process only.
bool hide_behind(const fs::path& system_folder, const fs::path& replacement) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(replacement.c_str(), system_folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool mount_namespaces_work(const fs::path& system_folder, const fs::path& replacement) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(hide_behind(system_folder, replacement) ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    if (curl->capath == nullptr) GTEST_SKIP() << "this libcurl has no built-in certificate folder";
    system_folder_ = curl->capath;
    // The stand-in system store: the test authority under its hashed name,
    // and as the bundle when libcurl's bundle lives in that folder too.
    const auto& certificates = test_certificates();
    fs::copy_file(certificates.ca, store_.path() / hashed_name(certificates.ca));
    if (curl->cainfo != nullptr && fs::path(curl->cainfo).parent_path() == system_folder_) {
      fs::copy_file(certificates.ca, store_.path() / fs::path(curl->cainfo).filename());
    }
    if (!mount_namespaces_work(system_folder_, store_.path())) {
      GTEST_SKIP() << "no mount namespaces here (needs CAP_SYS_ADMIN)";
    }
    write_file(scratch_.path() / "script.json", R"([{"status": 200, "body": "{\"data\": null}"}])");
    server_.emplace("service_server.py",
                    std::vector<std::string>{"--cert", certificates.server_certificate.string(), "--key",
                                             certificates.server_key.string(), "--script",
                                             (scratch_.path() / "script.json").string()});
    endpoint_.url = "https://localhost:" + std::to_string(server_->port()) + "/kvn";
    endpoint_.timeout_seconds = 5;
  }

  // In the child: whether the stand-in's certificate is trusted.
  [[noreturn]] void ask_the_service() {
    if (!hide_behind(system_folder_, store_.path())) ::_exit(OTHER_FAILURE);
    std::ostringstream console;
    Logger log(console, scratch_.path(), 0);
    try {
      run_query(endpoint_, log, "{ping}", "key");
      ::_exit(TRUSTED);
    } catch (const CurlError& failure) {
      const bool certificate = std::string(failure.what()).find("certificate") != std::string::npos;
      ::_exit(certificate ? REFUSED : OTHER_FAILURE);
    } catch (...) {
      ::_exit(OTHER_FAILURE);
    }
  }

  fs::path system_folder_;
  TempDir store_;
  TempDir scratch_;
  std::optional<ServerProcess> server_;
  ServiceEndpoint endpoint_;
};

TEST_F(TrustStoreTest, TheSystemStoreIsUsedUntilABundleIsNamed) {
  unsetenv("KORVANE_CA_FILE");
  EXPECT_EXIT(ask_the_service(), ::testing::ExitedWithCode(TRUSTED), "");
}

TEST_F(TrustStoreTest, ANamedBundleReplacesTheSystemStore) {
  ScopedEnvironment bundle("KORVANE_CA_FILE", test_certificates().other_ca.string());
  EXPECT_EXIT(ask_the_service(), ::testing::ExitedWithCode(REFUSED), "");
}

}  // namespace
}  // namespace korvane
