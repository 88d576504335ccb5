// No credential reaches the operator's log: a mail exchange with STARTTLS
// and login, an FTP upload and paging-service requests, each once with the
// right secret and once refused, against the real stand-ins on loopback.
// Everything the Logger writes (console stream and log file) and everything
// written to the process's stdout and stderr (libcurl included) is searched
// for each secret, as it is and in the encoded forms the protocols carry.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "notify/ftp_upload.hpp"
#include "notify/paging_service.hpp"
#include "notify/smtp.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using nlohmann::json;

constexpr const char* MAIL_USER = "monitor@korvane.test";
constexpr const char* MAIL_PASSWORD = "Glutofen-Wächter-ß9§µ";
constexpr const char* MAIL_WRONG_PASSWORD = "Falsches-Kennwort-ÿ7¤";
constexpr const char* FTP_USER = "uploader";
constexpr const char* FTP_PASSWORD = "Schlauch-Ø7-ñandú";
constexpr const char* FTP_WRONG_PASSWORD = "Leiter-Ω3-verkehrt";
constexpr const char* API_KEY = "Api-Schlüssel-42-ключ";
constexpr const char* CLIENT_KEY = "Zq7Wm2Lp8Rx4Vn6Bc1DkQ3";

// Sends the process's stdout and stderr to a file while it lives, so that
// whatever a library prints there can be searched too.
class CapturedOutput {
 public:
  // Flushing first sends whatever is still buffered to the real stdout and stderr, not into the
  // file. The originals are kept as duplicates, then both descriptors 1 and 2 are pointed at one
  // file. The opened descriptor is closed because 1 and 2 now hold that file.
  explicit CapturedOutput(const std::filesystem::path& file) {
    flush();
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, 1);
    dup2(target, 2);
    close(target);
  }
  // Flushing before the swap back puts everything printed during the capture into the file. The
  // saved duplicates are then restored onto 1 and 2, and closed.
  ~CapturedOutput() {
    flush();
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }
  // A copy would restore and close the same saved descriptors twice.
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

 private:
  static void flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Unreserved URL characters pass through unchanged. Every other byte, including each byte of a
// multibyte UTF-8 character, becomes '%' and two uppercase hex digits. For example, '@' (0x40)
// gives digits[4] and digits[0], which is "%40".
std::string percent_encoded(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

// Each secret as it is, in Base64 (AUTH LOGIN), inside the AUTH PLAIN
// message, and percent-encoded as in a URL.
std::vector<std::pair<std::string, std::string>> forbidden_forms() {
  // Each of the six secrets yields five forms, 30 in all. The API and client keys have no user, so
  // their AUTH PLAIN forms start with two zero bytes.
  std::vector<std::pair<std::string, std::string>> forms;
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {MAIL_USER, MAIL_PASSWORD}, {MAIL_USER, MAIL_WRONG_PASSWORD}, {FTP_USER, FTP_PASSWORD},
      {FTP_USER, FTP_WRONG_PASSWORD}, {"", API_KEY}, {"", CLIENT_KEY}};
  for (const auto& [user, secret] : secrets) {
    forms.emplace_back(secret, secret);
    forms.emplace_back(secret + " in Base64", base64_encode(secret));
    // The leading zero byte is built with std::string(1, '\0') because a "\0" literal would be an
    // empty string.
    forms.emplace_back(secret + " in AUTH PLAIN", base64_encode(std::string(1, '\0') + user + '\0' + secret));
    forms.emplace_back(secret + " in AUTH PLAIN with authzid",
                       base64_encode(user + '\0' + user + '\0' + secret));
    forms.emplace_back(secret + " percent-encoded", percent_encoded(secret));
  }
  return forms;
}

std::string ok_answer() { return json{{"data", {{"addAlert", {{"_id", "pre-7"}}}}}}.dump(); }

class CredentialsNotLoggedTest : public ::testing::Test {
 protected:
  // One send with the right password and one with the wrong one, so that a refused login is
  // searched for leaks too.
  void mail_exchanges() {
    const auto& certificates = test_certificates();
    ServerProcess smtp("smtp_server.py",
                       {"--tls", "starttls", "--cert", certificates.server_certificate.string(), "--key",
                        certificates.server_key.string(), "--auth", std::string(MAIL_USER) + ":" + MAIL_PASSWORD});
    SharedSettings settings;
    const auto send_with = [&](const char* password) {
      settings.change([&](Settings& s) {
        s.email_server = "localhost";
        s.email_port = smtp.port();
        s.email_security = "STARTTLS";
        s.email_authentication = 1;
        s.email_user = MAIL_USER;
        s.email_pwd = password;
        s.email_from = "Korvane <monitor@korvane.test>";
      });
      return mail(settings, log_, "chief@fire.test", "Engine 5", "Page received", "", {0.01, 5});
    };
    EXPECT_EQ(send_with(MAIL_PASSWORD).status, SendStatus::sent);
    EXPECT_EQ(send_with(MAIL_WRONG_PASSWORD).status, SendStatus::failed);
    const auto logins = smtp.events("login");
    ASSERT_EQ(logins.size(), 4u);  // one good, three refused attempts
    EXPECT_TRUE(logins[0].at("ok").get<bool>());
    EXPECT_FALSE(logins[1].at("ok").get<bool>());
  }

  // Two uploads, one with each password, while only one login event is expected.
  void ftp_exchanges() {
    TempDir root;
    ServerProcess ftp("ftp_server.py",
                      {"--root", root.path().string(), "--user", FTP_USER, "--password", FTP_PASSWORD});
    const auto upload_with = [&](const char* password) {
      return upload_by_ftp(log_, "127.0.0.1", ftp.port(), FTP_USER, password, {recording_}, "", 5);
    };
    EXPECT_EQ(upload_with(FTP_PASSWORD).status, SendStatus::sent);
    EXPECT_EQ(upload_with(FTP_WRONG_PASSWORD).status, SendStatus::failed);
    EXPECT_EQ(ftp.events("login").size(), 1u);
  }

  void service_exchanges() {
    const auto& certificates = test_certificates();
    const auto stand_in = [&](const json& script, const std::string& name) {
      const auto script_file = scratch_.path() / name;
      write_file(script_file, script.dump());
      return std::vector<std::string>{"--cert", certificates.server_certificate.string(), "--key",
                                      certificates.server_key.string(), "--script", script_file.string()};
    };
    ServerProcess accepting("service_server.py", stand_in(json::array({{{"status", 200}, {"body", ok_answer()}}}),
                                                          "accepting.json"));
    ServerProcess refusing("service_server.py",
                           stand_in(json::array({{{"status", 401}, {"body", R"({"errors":[{"message":"bad key"}]})"}}}),
                                    "refusing.json"));
    const auto endpoint = [](const ServerProcess& server) {
      return ServiceEndpoint{"https://localhost:" + std::to_string(server.port()) + "/kvn", CLIENT_KEY, 2};
    };
    const std::vector<double> one_retry = {0.01};

    // The id from the accepted prealert goes into the audio alert. The refused audio alert gets no
    // id and one retry delay.
    const PrealertId id = send_prealert(endpoint(accepting), log_, "tone-17", now_seconds(), API_KEY);
    EXPECT_EQ(id, "pre-7");
    EXPECT_EQ(send_audio_alert(endpoint(accepting), log_, "tone-17", now_seconds(), recording_, API_KEY, id, one_retry),
              AudioAlertResult::accepted);
    EXPECT_EQ(send_prealert(endpoint(refusing), log_, "tone-17", now_seconds(), API_KEY), std::nullopt);
    EXPECT_EQ(send_audio_alert(endpoint(refusing), log_, "tone-17", now_seconds(), recording_, API_KEY, std::nullopt,
                               one_retry),
              AudioAlertResult::failed);
    EXPECT_EQ(accepting.events("request").size(), 2u);
    EXPECT_EQ(refusing.events("request").size(), 2u);
  }

  // Members are built in declaration order. scratch_ must come first, because log_ and recording_
  // use its path.
  TempDir scratch_;
  std::ostringstream console_;
  Logger log_{console_, scratch_.path(), now_seconds()};
  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  std::string recording_ = [this] {
    const auto path = scratch_.path() / "Engine_5.mp3";
    // The length 8 is given explicitly because the bytes contain a zero byte, and a C string would
    // end there.
    write_file(path, std::string("ID3\x04\x00\xff\xfb\x90", 8));
    return path.string();
  }();
};

// The inner scope ends the capture before the file is read, so that stdout and stderr are flushed
// and restored first.
TEST_F(CredentialsNotLoggedTest, NoSecretInAnyLogLineOrOutput) {
  const auto output_file = scratch_.path() / "stdout-stderr.txt";
  {
    CapturedOutput captured(output_file);
    // This line is searched for later, to show that the capture really caught output.
    std::fprintf(stderr, "capture works\n");
    mail_exchanges();
    ftp_exchanges();
    service_exchanges();
  }
  const std::string output = read_file(output_file);
  const std::string logged = console_.str() + log_.send_log_data();

  // The exchanges ran and were logged, refusals included.
  EXPECT_THAT(output, ::testing::HasSubstr("capture works"));
  // These lines show that every exchange ran and was logged, refusals included. Without them, an
  // empty log would pass the search for secrets. The spellings match the logged text as it is.
  for (const char* line : {"logged in", "Login denied", "max retries exceeded, failed to send email",
                           "uploaded to 127.0.0.1", "Access denied", "succesfully sent OzL prealert",
                           "succesfully sent OzL audio alert", "Query failed to run by returning code of 401",
                           "OzL audio alert failed to send"}) {
    EXPECT_THAT(logged, ::testing::HasSubstr(line));
  }
  // Every form is searched for in both the logger's text and the captured output. The message
  // names the form that was found.
  for (const auto& [form, text] : forbidden_forms()) {
    EXPECT_EQ(logged.find(text), std::string::npos) << form << " is in the log";
    EXPECT_EQ(output.find(text), std::string::npos) << form << " is on stdout or stderr";
  }
}

}  // namespace
}  // namespace korvane
