// The FTP upload against a real FTP server (pyftpdlib) on loopback: the
// bytes and names stored, the one connection and login, the commands sent,
// and the log lines and result pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "notify/ftp_upload.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class FtpUploadTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    fs::create_directories(root_.path() / "pages");
    std::vector<std::string> arguments = {"--root", root_.path().string(), "--user", "uploader",
                                          "--password", "pw"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    server_.emplace("ftp_server.py", arguments);
  }

  // A local recording with contents that show truncation or text-mode
  // mangling (CR, LF, NUL, high bytes).
  std::string recording(const std::string& name, const std::string& tag) {
    std::string bytes = tag + std::string("\r\n\n\0\xff\xfe", 6);
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    fs::create_directories(local_.path() / "audio");
    const fs::path path = local_.path() / "audio" / name;
    write_file(path, bytes);
    contents_[path.string()] = bytes;
    return path.string();
  }

  SendResult upload(const std::vector<std::string>& files, const std::string& remotepath,
                    const std::string& password = "pw", long timeout = 10) {
    return upload_by_ftp(log_, "127.0.0.1", server_->port(), "uploader", password, files, remotepath,
                     timeout);
  }

  std::vector<std::string> stor_names() const {
    std::vector<std::string> names;
    for (const auto& event : server_->events("command")) {
      if (event.at("command") == "STOR") names.push_back(event.at("arg"));
    }
    return names;
  }

  std::vector<std::string> log_lines() const { return lines_of(console_.str()); }

  void expect_failure_pair(const SendResult& result, const std::string& reason) {
    EXPECT_EQ(result.status, SendStatus::failed);
    const std::string tail = "\n While trying to upload to 127.0.0.1";
    ASSERT_TRUE(result.text.ends_with(tail)) << result.text;
    const auto details = lines_of(result.text.substr(0, result.text.size() - tail.size()));
    ASSERT_EQ(details.size(), 3u) << result.text;
    EXPECT_THAT(details[1], HasSubstr(reason));
    EXPECT_THAT(details[2], HasSubstr("ftp_upload.cpp"));
    EXPECT_THAT(console_.str(), HasSubstr(details[1]));
    EXPECT_THAT(console_.str(), ::testing::Not(HasSubstr("returning")));
  }

  TempDir root_;
  TempDir local_;
  std::ostringstream console_;
  Logger log_{console_, local_.path(), now_seconds()};
  std::optional<ServerProcess> server_;
  std::map<std::string, std::string> contents_;
};

TEST_F(FtpUploadTest, GroupOfThreeGoesOverOneLoginInBinary) {
  start();
  const std::vector<std::string> files = {recording("Engine_5_2023_12_14_14_03_27.mp3", "first"),
                                          recording("Medic_7_2023_12_14_14_03_29.mp3", "second"),
                                          recording("Rescue_2_2023_12_14_14_03_31.mp3", "third")};

  const SendResult result = upload(files, "pages/");

  EXPECT_EQ(result.status, SendStatus::sent) << result.text;
  EXPECT_EQ(result.text, "audio file(s) uploaded to 127.0.0.1");
  for (const auto& file : files) {
    EXPECT_EQ(read_file(root_.path() / "pages" / fs::path(file).filename()), contents_[file]) << file;
  }
  EXPECT_EQ(server_->events("connect").size(), 1u);
  EXPECT_EQ(server_->events("login").size(), 1u);
  EXPECT_THAT(stor_names(), ElementsAre("pages/Engine_5_2023_12_14_14_03_27.mp3",
                                        "pages/Medic_7_2023_12_14_14_03_29.mp3",
                                        "pages/Rescue_2_2023_12_14_14_03_31.mp3"));
  bool binary = false, passive = false, quit = false;
  for (const auto& event : server_->events("command")) {
    binary |= event.at("command") == "TYPE" && event.at("arg") == "I";
    passive |= event.at("command") == "PASV" || event.at("command") == "EPSV";
    quit |= event.at("command") == "QUIT";
  }
  EXPECT_TRUE(binary);
  EXPECT_TRUE(passive);
  EXPECT_TRUE(quit);
  EXPECT_THAT(log_lines(), ElementsAre(files[0] + " uploaded to 127.0.0.1", files[1] + " uploaded to 127.0.0.1",
                                       files[2] + " uploaded to 127.0.0.1", "returning"));
}

// The remote name is the remote path glued to the base name, whatever the
// path looks like; a name that exists already is simply stored again.
TEST_F(FtpUploadTest, RemoteNameIsThePathFollowedByTheBaseName) {
  start();
  struct Row {
    std::string remotepath;
    std::string local_name;
    fs::path stored_as;
  };
  const std::vector<Row> rows = {
      {"pages/", "Engine_5.mp3", "pages/Engine_5.mp3"},
      {"pages", "Engine_5.mp3", "pagesEngine_5.mp3"},
      {"", "Engine_5.mp3", "Engine_5.mp3"},
      {"/pages/", "Medic 7 #2.mp3", "pages/Medic 7 #2.mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("'" + row.remotepath + "' + " + row.local_name);
    const std::string file = recording(row.local_name, row.remotepath);
    EXPECT_EQ(upload({file}, row.remotepath).status, SendStatus::sent);
    EXPECT_EQ(read_file(root_.path() / row.stored_as), contents_[file]);
  }
}

TEST_F(FtpUploadTest, EmptyListLogsInAndQuits) {
  start();
  const SendResult result = upload({}, "pages/");
  EXPECT_EQ(result.status, SendStatus::sent);
  EXPECT_EQ(server_->events("login").size(), 1u);
  EXPECT_TRUE(stor_names().empty());
  EXPECT_EQ(server_->events("command").back().at("command"), "QUIT");
  EXPECT_THAT(log_lines(), ElementsAre("returning"));
}

TEST_F(FtpUploadTest, MissingLocalFileStopsTheRestOfTheList) {
  start();
  const std::string first = recording("Engine_5.mp3", "first");
  const std::string missing = (local_.path() / "audio" / "never_made.mp3").string();
  const std::string third = recording("Rescue_2.mp3", "third");

  expect_failure_pair(upload({first, missing, third}, "pages/"), "never_made.mp3");

  EXPECT_EQ(read_file(root_.path() / "pages" / "Engine_5.mp3"), contents_[first]);
  EXPECT_THAT(stor_names(), ElementsAre("pages/Engine_5.mp3"));
  EXPECT_FALSE(fs::exists(root_.path() / "pages" / "Rescue_2.mp3"));
  EXPECT_THAT(console_.str(), HasSubstr(first + " uploaded to 127.0.0.1"));
}

TEST_F(FtpUploadTest, RefusedStorStopsTheRestOfTheList) {
  start({"--refuse-stor", "pages/Medic_7.mp3"});
  const std::string first = recording("Engine_5.mp3", "first");
  const std::string second = recording("Medic_7.mp3", "second");
  const std::string third = recording("Rescue_2.mp3", "third");

  expect_failure_pair(upload({first, second, third}, "pages/"), "550");

  EXPECT_EQ(read_file(root_.path() / "pages" / "Engine_5.mp3"), contents_[first]);
  EXPECT_THAT(stor_names(), ElementsAre("pages/Engine_5.mp3", "pages/Medic_7.mp3"));
  EXPECT_THAT(console_.str(), ::testing::Not(HasSubstr(second + " uploaded")));
}

TEST_F(FtpUploadTest, RefusedLoginStoresNothing) {
  start();
  expect_failure_pair(upload({recording("Engine_5.mp3", "first")}, "pages/", "wrong"), "Login denied");
  // PASS is recorded before the server answers it; the login is not.
  bool password_sent = false;
  for (const auto& event : server_->events("command")) password_sent |= event.at("command") == "PASS";
  EXPECT_TRUE(password_sent);
  EXPECT_TRUE(server_->events("login").empty());
  EXPECT_TRUE(stor_names().empty());
}

// Settings are outside input: a line break in the login would be a command
// of its own on the control connection.
TEST_F(FtpUploadTest, ALoginWithALineBreakIsRefusedBeforeConnecting) {
  start();
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"uploader", "pw\r\nMKD injected"},
                                       {"uploader\r\nMKD injected", "pw"}}) {
    const SendResult result =
        upload_by_ftp(log_, "127.0.0.1", server_->port(), user, password, {recording("Engine_5.mp3", "x")});
    expect_failure_pair(result, "holds a line break or another control character");
  }
  EXPECT_TRUE(server_->events("connect").empty());
  EXPECT_FALSE(fs::exists(root_.path() / "injected"));
}

TEST_F(FtpUploadTest, RefusedQuitIsAFailure) {
  start({"--refuse-quit"});
  const std::string file = recording("Engine_5.mp3", "first");
  expect_failure_pair(upload({file}, "pages/"), "QUIT");
  EXPECT_EQ(read_file(root_.path() / "pages" / "Engine_5.mp3"), contents_[file]);
}

TEST_F(FtpUploadTest, ServerThatNeverAnswersEndsTheUpload) {
  SilentPort silent;
  const SendResult result = upload_by_ftp(log_, "127.0.0.1", silent.port(), "uploader", "pw",
                                      {recording("Engine_5.mp3", "first")}, "pages/", 1);
  expect_failure_pair(result, "imeout");
}

}  // namespace
}  // namespace korvane
