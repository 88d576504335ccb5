// The FTP session against a real FTP server (pyftpdlib) on loopback: whole
// files stored, appended, retrieved and listed byte for byte over one login,
// and each failure reported with the step it happened in.
#include "notify/ftp_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class FtpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace("ftp_server.py",
                    std::vector<std::string>{"--root", root_.path().string(), "--user", "tracker", "--password", "pw"});
  }

  FtpAccount account(const std::string& password = "pw") const {
    return {"127.0.0.1", server_->port(), "tracker", password, 10};
  }

  std::vector<std::string> commands() const {
    std::vector<std::string> sent;
    for (const auto& event : server_->events("command")) sent.push_back(event.at("command"));
    return sent;
  }

  // Fails the test unless `exchange` throws FtpError of `stage` whose message holds `reason`.
  template <typename Exchange>
  void expect_failure(Exchange exchange, FtpStage stage, const std::string& reason) {
    try {
      exchange();
      ADD_FAILURE() << "no failure";
    } catch (const FtpError& failure) {
      EXPECT_EQ(failure.stage(), stage) << failure.what();
      EXPECT_THAT(failure.what(), HasSubstr(reason));
    }
  }

  TempDir root_;
  std::optional<ServerProcess> server_;
};

TEST_F(FtpSessionTest, FilesGoAndComeBackByteForByteOverOneLogin) {
  // Line ends of every kind and non-ASCII text: a text-mode transfer would change them.
  const std::string first = "Engine 5\t1702559007.25\t0\r\nZürich Süd\t1702559010.0\t30\n";
  const std::string second = "Rescue 2\t1702559020.5\t0\r";
  FtpSession session(account());
  session.store("tone_tracking.txt", first);
  session.append("tone_tracking.txt", second);
  session.append("new_file.txt", second);  // an append creates a missing file
  session.store("empty.txt", "");
  EXPECT_EQ(session.retrieve("tone_tracking.txt"), first + second);
  EXPECT_EQ(session.retrieve("empty.txt"), "");
  EXPECT_THAT(session.list_names(), UnorderedElementsAre("tone_tracking.txt", "new_file.txt", "empty.txt"));
  session.quit();

  EXPECT_EQ(read_file(root_.path() / "new_file.txt"), second);
  EXPECT_EQ(server_->events("login").size(), 1u);
  const auto sent = commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "APPE"), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "NLST"), 1);
  EXPECT_EQ(sent.back(), "QUIT");
}

TEST_F(FtpSessionTest, EachFailureNamesItsStep) {
  expect_failure([&] { FtpSession session({"127.0.0.1", closed_port(), "tracker", "pw", 10}); }, FtpStage::connect,
                 "onnect");
  expect_failure([&] { FtpSession session(account("wrong")); }, FtpStage::login, "Login denied");
  expect_failure([&] { FtpSession session({"127.0.0.1", server_->port(), "tracker\r\nDELE x", "pw", 10}); },
                 FtpStage::login, "control character");
  FtpSession session(account());
  expect_failure([&] { session.retrieve("missing.txt"); }, FtpStage::transfer, "Remote file not found");
  expect_failure([&] { session.retrieve(""); }, FtpStage::transfer, "no remote file name");
  // The session stays usable after a refused transfer.
  session.store("after.txt", "kept");
  EXPECT_EQ(session.retrieve("after.txt"), "kept");
}

}  // namespace
}  // namespace korvane
