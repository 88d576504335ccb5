// The liveness check against a real FTP server (pyftpdlib), a shared folder
// and a real SMTP server (aiosmtpd) on loopback, with the clock set by the
// test: what the administrators receive, what each instance's liveness file
// holds afterwards, and what the operator reads in the log when a step fails.
#include "redundancy/liveness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using nlohmann::json;

constexpr double NOW = 1700000301.25;
constexpr const char* ADMINS = "admin@fire.test, chief@ems.test";
constexpr const char* PASSWORD = "tracker-pw-7731";

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A received notice as the administrator reads it.
struct Received {
  std::vector<std::string> recipients;
  std::string subject;
  std::string body;
  bool operator==(const Received&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Received& r) {
  return out << "{" << ::testing::PrintToString(r.recipients) << ", " << ::testing::PrintToString(r.subject) << ", "
             << ::testing::PrintToString(r.body) << "}";
}

class LivenessCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    smtp_.emplace("smtp_server.py", std::vector<std::string>{});
    settings_.change([&](Settings& s) {
      s.email_server = "localhost";
      s.email_port = smtp_->port();
      s.email_security = "none";
      s.email_authentication = 0;
      s.email_user = "monitor@korvane.test";
      s.email_from = "Korvane Monitor <monitor@korvane.test>";
      s.bcc = 0;
      s.copy_from_email = 0;
      s.email_send_sequential = "none";
    });
  }

  void start_ftp(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--root", root_.path().string(), "--user", "tracker", "--password",
                                          PASSWORD};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ftp_.emplace("ftp_server.py", arguments);
  }

  // An instance of the channel, reaching the FTP server as it runs now.
  RedundancySettings instance(const std::string& alias) const {
    RedundancySettings redundancy;
    redundancy.redundant = true;
    redundancy.file_access = FileAccess::ftp;
    redundancy.ftp_server = "127.0.0.1";
    redundancy.ftp_port = ftp_->port();
    redundancy.ftp_username = "tracker";
    redundancy.ftp_password = PASSWORD;
    redundancy.KVN_tracking_file = "kvn.txt";
    redundancy.redundant_instance_alias = alias;
    redundancy.redundant_down_alert_time = 300;
    redundancy.redundant_admin_email = ADMINS;
    return redundancy;
  }

  void run(const RedundancySettings& redundancy, double now) {
    redundant_KVN_check({redundancy, settings_, log_, [now] { return now; }, {0.05, 2}});
  }

  // The liveness file of `alias` on the server.
  std::filesystem::path file_of(const std::string& alias) const {
    return root_.path() / *instance_file_name("kvn.txt", alias);
  }
  void put(const std::string& alias, const std::string& text) const { write_file(file_of(alias), text); }
  std::string remote(const std::string& alias) const { return read_file(file_of(alias)); }

  std::vector<Received> received() const {
    std::vector<Received> notices;
    for (const json& message : smtp_->events("message")) {
      notices.push_back({message.at("rcpt_tos").get<std::vector<std::string>>(), message.at("subject"),
                         from_hex(message.at("parts").at(0).at("payload_hex"))});
    }
    return notices;
  }

  std::vector<std::string> ftp_commands() const {
    std::vector<std::string> sent;
    for (const auto& event : ftp_->events("command")) sent.push_back(event.at("command"));
    return sent;
  }

  std::vector<std::string> log_lines() const { return lines_of(console_.str()); }

  // Where `line` was logged (or the first line starting with it, when
  // `whole` is false); fails the test when it was not.
  std::size_t position_of(const std::string& line, bool whole = true) const {
    const auto lines = log_lines();
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& logged) {
      return whole ? logged == line : logged.starts_with(line);
    });
    EXPECT_NE(at, lines.end()) << "not logged: " << line << "\n" << console_.str();
    return static_cast<std::size_t>(at - lines.begin());
  }

  TempDir root_;
  TempDir local_;
  std::ostringstream console_;
  Logger log_{console_, local_.path(), now_seconds()};
  SharedSettings settings_;
  std::optional<ServerProcess> smtp_;
  std::optional<ServerProcess> ftp_;
};

// The administrators hear once that an instance fell silent, nothing while it
// stays silent, and once that it is back when it runs its own check again.
TEST_F(LivenessCheckTest, DownNoticeGoesOutOnceAndTheReturnIsToldOnce) {
  start_ftp();
  put("Station 3", "Station 3\t1700000291.25\r\n");
  put("Zürich Süd", "Zürich Süd\t1700000000.25\n");
  write_file(root_.path() / "kvn.txt", "Station 9\t1.0\n");  // an older instance's shared file: not read
  const std::vector<std::string> admins = {"admin@fire.test", "chief@ems.test"};
  const Received down{admins, "Zürich Süd Korvane down",
                      "Korvane instance Zürich Süd has not been heard from for 5 minutes"};

  run(instance("Station 1"), NOW);
  EXPECT_THAT(received(), ElementsAre(down));
  EXPECT_EQ(remote("Station 1"), "Station 1\t1700000301.25\nZürich Süd\t1700000000.25\t1\n");
  EXPECT_EQ(position_of("checking kvn.txt on 127.0.0.1 at " + display_time(NOW)), 0u);
  const std::size_t read_list = position_of("['Station 3\\t1700000291.25', 'Zürich Süd\\t1700000000.25']");
  // The sender's line shows the subject as it was handed over, its trailing
  // blank included; the Subject header itself goes out trimmed.
  const std::size_t sent =
      position_of("Text Group Email sent to " + std::string(ADMINS) + " via localhost on port " +
                      std::to_string(smtp_->port()) + " using none Zürich Süd Korvane down  ",
                  false);
  const std::size_t body = position_of(down.body);
  const std::size_t new_list = position_of("['Station 1\\t1700000301.25', 'Zürich Süd\\t1700000000.25\\t1']");
  EXPECT_LT(read_list, sent);
  EXPECT_LT(sent, body);  // the body is logged once the notice went out
  EXPECT_LT(body, new_list);

  // Neither this instance nor a third tells it again.
  run(instance("Station 1"), NOW + 60);
  run(instance("Station 3"), NOW + 70);
  EXPECT_THAT(received(), ElementsAre(down));
  EXPECT_EQ(remote("Station 3"), "Station 3\t1700000371.25\nZürich Süd\t1700000000.25\t1\n");

  run(instance("Zürich Süd"), NOW + 120);
  const Received back{admins, "Zürich Süd Korvane back up", "Korvane instance Zürich Süd is back online."};
  EXPECT_THAT(received(), ElementsAre(down, back));
  EXPECT_EQ(remote("Zürich Süd"), "Zürich Süd\t1700000421.25\n");
  run(instance("Zürich Süd"), NOW + 180);
  run(instance("Station 1"), NOW + 190);
  EXPECT_THAT(received(), ElementsAre(down, back));
  EXPECT_EQ(remote("Station 1"), "Station 1\t1700000491.25\n");
  // Each instance wrote only its own file.
  EXPECT_EQ(read_file(root_.path() / "kvn.txt"), "Station 9\t1.0\n");
  const std::vector<std::string> commands = ftp_commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "STOR"), 6);
}

// Two healthy instances checking in turn, at every phase against each
// other, never report each other down; one that stops is reported once and
// its return once.
TEST_F(LivenessCheckTest, HealthyInstancesNeverReportEachOther) {
  start_ftp();
  RedundancySettings a = instance("A");
  RedundancySettings b = instance("B");
  a.redundant_down_alert_time = b.redundant_down_alert_time = 15;  // each checks every 4.95 s
  double now = NOW;
  for (int round = 0; round < 30; ++round) {
    run(a, now);
    now += 1.3 + (round % 4);
    run(b, now);
    now += 4.95 - 1.3 - (round % 4);
  }
  EXPECT_THAT(received(), IsEmpty());

  // A store of B caught half-way, or an empty file, says nothing about B.
  put("B", "B\t17000");
  run(a, now);
  put("B", "");
  run(a, now + 4);
  EXPECT_THAT(received(), IsEmpty());

  put("B", "B\t" + format_real(now) + "\n");
  run(a, now + 20);
  run(a, now + 25);
  run(b, now + 40);
  run(a, now + 45);
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(received().at(0).subject, "B Korvane down");
  EXPECT_EQ(received().at(1).subject, "B Korvane back up");
}

// The notices go out before the write; when the write fails the marks are
// lost with it, so the next run that can write sends the same notice again.
TEST_F(LivenessCheckTest, FailedStoreKeepsTheOldFileAndTheNextRunSendsAgain) {
  start_ftp({"--refuse-stor", instance_file_name("kvn.txt", "own")->c_str()});
  put("other", "other\t1.0\n");
  put("own", "own\t1700000000.0\n");
  const std::vector<std::string> admins = {"admin@fire.test", "chief@ems.test"};
  const Received down{admins, "other Korvane down", "Korvane instance other has not been heard from for 28333338 minutes"};

  run(instance("own"), NOW);
  EXPECT_THAT(received(), ElementsAre(down));
  EXPECT_EQ(remote("own"), "own\t1700000000.0\n");
  const std::size_t refused = position_of("could not store KVN tracking file on FTP server");
  ASSERT_LT(refused + 2, log_lines().size());
  EXPECT_THAT(log_lines()[refused + 1], HasSubstr("FtpError"));
  EXPECT_THAT(log_lines()[refused + 2], HasSubstr("550"));

  ftp_.reset();
  start_ftp();
  run(instance("own"), NOW + 60);
  const Received down_again{admins, "other Korvane down",
                            "Korvane instance other has not been heard from for 28333339 minutes"};
  EXPECT_THAT(received(), ElementsAre(down, down_again));
  EXPECT_EQ(remote("own"), "own\t1700000361.25\nother\t1.0\t1\n");
}

// A run that cannot reach the server, or must not write its own file, ends
// with one line: no notice, no write.
TEST_F(LivenessCheckTest, UnreachableServerOrUnusableAliasEndsTheRunWithOneLine) {
  start_ftp();
  struct Case {
    std::string name;
    std::function<void(RedundancySettings&)> change;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"wrong password", [](RedundancySettings& r) { r.ftp_password = "wrong-pw-5512"; },
       "could not log in to FTP server - possibly bad credentials - exiting redunant check"},
      {"server down", [](RedundancySettings& r) { r.ftp_port = closed_port(); },
       "could not connect to FTP server - exiting redundant check"},
      {"alias that would add a line", [](RedundancySettings& r) { r.redundant_instance_alias = "own\nother\t1.0"; },
       "redundant_instance_alias holds a TAB or a line break - exiting redundant check"},
      {"alias too long for a name", [](RedundancySettings& r) { r.redundant_instance_alias = std::string(90, '.'); },
       "redundant_instance_alias is empty or too long for a file name - exiting redundant check"},
      {"no file name", [](RedundancySettings& r) { r.KVN_tracking_file = ""; },
       "KVN_tracking_file names no file - exiting redundant check"},
  };
  put("other", "other\t1.0\n");
  for (const auto& c : cases) {
    console_.str("");
    RedundancySettings redundancy = instance("own");
    c.change(redundancy);
    run(redundancy, NOW);
    EXPECT_THAT(log_lines(), ElementsAre(HasSubstr("checking "), c.line)) << c.name;
    EXPECT_THAT(console_.str(), Not(HasSubstr(PASSWORD))) << c.name;
    EXPECT_THAT(console_.str(), Not(HasSubstr("wrong-pw-5512"))) << c.name;
  }
  EXPECT_TRUE(received().empty());
  EXPECT_THAT(ftp_commands(), Not(::testing::Contains("STOR")));
  EXPECT_EQ(remote("other"), "other\t1.0\n");
}

// A liveness file too long to be one, and a name that only looks like one,
// are left out with a line; the run goes on.
TEST_F(LivenessCheckTest, JunkFilesAreLeftOut) {
  start_ftp();
  put("big", "big\t1.0\n" + std::string(200 * 1024, 'x') + "\n");
  write_file(root_.path() / "kvn.txt.a b", "a b\t1.0\n");
  run(instance("own"), NOW);
  EXPECT_TRUE(received().empty());
  position_of("kvn.txt.big holds 204809 bytes, more than 65536 - only its last lines were read - not a liveness file, skipped");
  EXPECT_EQ(remote("own"), "own\t1700000301.25\n");
}

// A run stalled once it has read the files (a process stopped, a busy
// machine) measures the silences from before its reads, so a healthy
// instance is never found silent; its own line says when it was written.
TEST_F(LivenessCheckTest, RunStalledAfterItsReadsReportsNobody) {
  start_ftp();
  put("other", "other\t1700000296.25\n");
  int clock_reads = 0;
  redundant_KVN_check({instance("own"), settings_, log_,
                       [&] { return ++clock_reads <= 2 ? NOW : NOW + 100; }, {0.05, 2}});
  EXPECT_EQ(clock_reads, 3);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(remote("own"), "own\t1700000401.25\n");
}

// A refused QUIT after the write, and a notice that cannot be sent: the run
// still writes the file, mark included.
TEST_F(LivenessCheckTest, RefusedQuitAndUnsentNoticeDoNotStopTheRun) {
  start_ftp({"--refuse-quit"});
  settings_.change([](Settings& s) { s.email_port = closed_port(); });
  put("other", "other\t1700000000.25\n");

  run(instance("own"), NOW);
  EXPECT_TRUE(received().empty());
  position_of("max retries exceeded, failed to send email");
  EXPECT_EQ(remote("own"), "own\t1700000301.25\nother\t1700000000.25\t1\n");
  EXPECT_EQ(log_lines().back(), "['own\\t1700000301.25', 'other\\t1700000000.25\\t1']");
}

// In a shared folder, as over FTP: each instance its own file, written whole.
TEST_F(LivenessCheckTest, SharedFolderWorksTheSame) {
  TempDir shared;
  const auto local = [&](const std::string& alias) {
    RedundancySettings redundancy = instance(alias);
    redundancy.file_access = FileAccess::local;
    redundancy.KVN_tracking_file = (shared.path() / "kvn.txt").string();
    redundancy.redundant_down_alert_time = 15;
    return redundancy;
  };
  redundant_KVN_check({local("A"), settings_, log_, [] { return NOW; }, {0.05, 2}});
  redundant_KVN_check({local("B"), settings_, log_, [] { return NOW + 5; }, {0.05, 2}});
  redundant_KVN_check({local("A"), settings_, log_, [] { return NOW + 10; }, {0.05, 2}});
  EXPECT_TRUE(received().empty());
  redundant_KVN_check({local("A"), settings_, log_, [] { return NOW + 21; }, {0.05, 2}});
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(read_file(shared.path() / "kvn.txt.A"), "A\t1700000322.25\nB\t1700000306.25\t1\n");
  EXPECT_EQ(read_file(shared.path() / "kvn.txt.B"), "B\t1700000306.25\n");
  EXPECT_THAT(test_support::lines_of(console_.str()), ::testing::Contains("checking " + (shared.path() / "kvn.txt").string() + " at " + display_time(NOW)));
}

}  // namespace
}  // namespace korvane
