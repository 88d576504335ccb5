// The tone tracking file on a real FTP server (pyftpdlib) on loopback: the
// start-up clearing, a backup's check and the append, each failure leaving
// the pages to be dispatched; and two processes appending at once, over FTP
// and to a local file, without losing or mixing a line.
#include "redundancy/tone_tracking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Fixed "now" for the logger and the checks. It also appears as the page time in the expected
// tracking lines.
constexpr double T = 1702559007.25;
// Logged whenever the tracking file cannot be used and every page goes out anyway.
constexpr const char* FAILURE = "Could not access redundant file, program will attempt to send emails just to be safe!";
// Log times are wall-clock, so they are matched by pattern instead of exactly.
constexpr const char* TIME = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] on [01][0-9]/[0-3][0-9]/[0-9][0-9]";

class FtpToneTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace("ftp_server.py",
                    std::vector<std::string>{"--root", root_.path().string(), "--user", "tracker", "--password", "pw"});
    settings_.redundant = true;
    settings_.file_access = FileAccess::ftp;
    settings_.tone_tracking_file = "tone_tracking.txt";
    settings_.redundant_delay = 30;
    settings_.ftp_server = "127.0.0.1";
    settings_.ftp_port = server_->port();
    settings_.ftp_username = "tracker";
    settings_.ftp_password = "pw";
    settings_.KVN_tracking_file = "instances.txt";
    settings_.redundant_instance_alias = "North";
    // Every tone set gets ignore_after 120; rearm calls are recorded, and wait returns at once, so
    // the 30-second delay is not slept.
    calls_.ignore_after = [](const std::string&) { return 120.0; };
    calls_.rearm = [this](const std::string& toneset, double delay) { rearms_.emplace_back(toneset, delay); };
    calls_.wait = [](double) {};
  }

  // The commands that touch files, in order.
  std::vector<std::string> file_commands() const {
    // Only file-touching commands are kept, so login and mode commands don't disturb order checks.
    // QUIT marks where each connection ends.
    const std::set<std::string> touching = {"STOR", "APPE", "RETR", "NLST", "DELE", "QUIT"};
    std::vector<std::string> sent;
    for (const auto& event : server_->events("command")) {
      if (touching.contains(event.at("command"))) sent.push_back(event.at("command"));
    }
    return sent;
  }

  // Builds a store from the current settings_, so changes to settings_ between calls take effect.
  // Returns the indexes of `own` still to dispatch.
  std::vector<std::size_t> check(const std::vector<TrackedPage>& own) {
    console_.str("");
    rearms_.clear();
    return duplicate_check(settings_, tracking_store(settings_).get(), own, T, "[group]", calls_, log_);
  }

  TempDir root_;
  std::optional<ServerProcess> server_;
  TempDir logs_;
  std::ostringstream console_;
  Logger log_{console_, logs_.path(), T};
  RedundancySettings settings_;
  DuplicateCheckCalls calls_;
  std::vector<std::pair<std::string, double>> rearms_;
};

TEST_F(FtpToneTracking, ClearingEmptiesTheTrackingFileAndMakesTheInstanceFileOnlyWhenUnlisted) {
  // instances.txt is missing, so one connection clears the tracking file (STOR), lists the folder
  // (NLST) and creates the instance file (STOR).
  write_file(root_.path() / "tone_tracking.txt", "Engine 5\t1702559007.25\t0\n");
  clear_tone_tracking(tracking_store(settings_).get(), log_);
  EXPECT_EQ(read_file(root_.path() / "tone_tracking.txt"), "");
  EXPECT_EQ(read_file(root_.path() / "instances.txt"), "");
  EXPECT_EQ(console_.str(),
            "successfully created instances.txt on 127.0.0.1\nsuccessfully cleared tone_tracking.txt on 127.0.0.1\n");
  EXPECT_THAT(file_commands(), ElementsAre("STOR", "NLST", "STOR", "QUIT"));

  // Listed: the instance file stays byte for byte.
  const std::string instances = "Station 2\t1702559000.5\r\nZürich Süd\t1702559001.0\n";
  write_file(root_.path() / "instances.txt", instances);
  write_file(root_.path() / "tone_tracking.txt", "Rescue 2\t1702559010.0\t30\n");
  console_.str("");
  clear_tone_tracking(tracking_store(settings_).get(), log_);
  EXPECT_EQ(read_file(root_.path() / "instances.txt"), instances);
  EXPECT_EQ(read_file(root_.path() / "tone_tracking.txt"), "");
  EXPECT_EQ(console_.str(), "successfully cleared tone_tracking.txt on 127.0.0.1\n");
}

TEST_F(FtpToneTracking, ClearingThatFailsSaysWhichFilesOnWhichServer) {
  write_file(root_.path() / "tone_tracking.txt", "Engine 5\t1702559007.25\t0\n");
  write_file(root_.path() / "instances.txt", "kept");
  struct Case {
    std::string name;
    RedundancySettings settings;
    std::string details;
  };
  RedundancySettings wrong_password = settings_;
  wrong_password.ftp_password = "wrong";
  RedundancySettings down = settings_;
  down.ftp_port = closed_port();
  RedundancySettings command_in_name = settings_;
  // A CR LF in the name would smuggle a DELE onto the control connection; instances.txt must still
  // read "kept".
  command_in_name.tone_tracking_file = "x\r\nDELE instances.txt";
  const std::vector<Case> cases = {
      {"wrong password", wrong_password, "Login denied"},
      {"server down", down, "korvane::FtpError"},
      {"command in the name", command_in_name, "korvane::FtpError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    clear_tone_tracking(tracking_store(c.settings).get(), log_);
    EXPECT_THAT(console_.str(), HasSubstr(c.details));
    EXPECT_THAT(console_.str(), HasSubstr("\ncould not clear " + c.settings.tone_tracking_file +
                                          " or instances.txt on 127.0.0.1\n"));
    EXPECT_EQ(read_file(root_.path() / "tone_tracking.txt"), "Engine 5\t1702559007.25\t0\n");
    EXPECT_EQ(read_file(root_.path() / "instances.txt"), "kept");
  }
}

TEST_F(FtpToneTracking, ClearingStopsWhenTheInstanceFileIsRefused) {
  TempDir root;
  // This second server refuses the instance file with a 550 reply, and nothing may be reported as
  // successful.
  ServerProcess refusing("ftp_server.py", {"--root", root.path().string(), "--user", "tracker", "--password", "pw",
                                           "--refuse-stor", "instances.txt"});
  settings_.ftp_port = refusing.port();
  clear_tone_tracking(tracking_store(settings_).get(), log_);
  EXPECT_THAT(console_.str(), HasSubstr("550"));
  EXPECT_THAT(console_.str(), Not(HasSubstr("successfully")));
  EXPECT_THAT(console_.str(), HasSubstr("could not clear tone_tracking.txt or instances.txt on 127.0.0.1\n"));
}

TEST_F(FtpToneTracking, CheckClaimsThenDropsTheListedPageAndShowsTheLines) {
  write_file(root_.path() / "tone_tracking.txt", "Medic 7\t1702559001.0\t0\r\nEngine 5\t1702559007.25\t0\n");
  // Engine 5 is already listed, so only index 1 (Rescue 2) is left. The expected rearm of 90
  // equals ignore_after 120 less redundant_delay 30.
  const auto left = check({{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 4}});
  EXPECT_THAT(left, ElementsAre(1));
  EXPECT_THAT(rearms_, ElementsAre(std::pair<std::string, double>{"tone_a", 90}));
  const std::string log = console_.str();
  EXPECT_THAT(log, HasSubstr("waiting 30 seconds to check remote tone_tracking.txt file on 127.0.0.1 for [group]\n"));
  EXPECT_THAT(log, ContainsRegex(std::string("checking tone_tracking.txt on 127.0.0.1 for \\[group\\] at ") + TIME));
  EXPECT_THAT(log, HasSubstr("\nclaimed [group] in tone_tracking.txt on 127.0.0.1\n"));
  // The lines shown include both claims this instance appended, with CRLF stripped. Rescue 2's
  // claim carries T + 4 = 1702559011.25, and each claim holds delay 30 and alias North.
  EXPECT_THAT(log, HasSubstr("\n['Medic 7\\t1702559001.0\\t0', 'Engine 5\\t1702559007.25\\t0', "
                             "'.claim\\t1702559007.25\\t30\\tNorth\\tEngine 5', "
                             "'.claim\\t1702559011.25\\t30\\tNorth\\tRescue 2']\n"));
  EXPECT_THAT(log, HasSubstr("\nfound a duplicate for Engine 5 at 1702559007.25\n"));
  EXPECT_THAT(log, Not(HasSubstr(FAILURE)));
  // One connection appends the claims, and after the wait a second one reads the file back.
  EXPECT_THAT(file_commands(), ElementsAre("APPE", "QUIT", "RETR", "QUIT"));
}

// Only the last mebibyte of a long file comes over the connection, from
// its first whole line.
TEST_F(FtpToneTracking, LongFileIsReadByItsLastMebibyte) {
  // 3 MiB of 70-character lines of 'x' (a newline at every 71st byte), followed by one real line
  // from instance South.
  std::string junk(3 * 1024 * 1024, 'x');
  for (std::size_t at = 70; at < junk.size(); at += 71) junk[at] = '\n';
  write_file(root_.path() / "tone_tracking.txt", junk + "\nEngine 5\t1702559007.25\t0\tSouth\t1702559007.25\n");
  // The real line in the last mebibyte matches Engine 5, so nothing is left to dispatch.
  EXPECT_THAT(check({{"tone_a", "Engine 5", T}}), IsEmpty());
  const std::string log = console_.str();
  EXPECT_THAT(log, ContainsRegex("tone_tracking.txt holds [0-9]+ bytes, more than 1048576 - only its last lines were read"));
  EXPECT_THAT(log, HasSubstr(" lines read\n"));
  EXPECT_THAT(log, HasSubstr("lines that are not tracking lines - skipped, the first: '" + std::string(70, 'x') + "'"));
  EXPECT_THAT(log, Not(HasSubstr(FAILURE)));
  // Skipped lines are only counted and sampled, so the log stays far below the junk's size.
  EXPECT_LT(log.size(), 64u * 1024);  // no mebibyte of junk in the log
  EXPECT_THAT(file_commands(), ElementsAre("APPE", "QUIT", "RETR", "QUIT"));
  // The retrieval started one byte before the last mebibyte of the file as it stood.
  std::optional<std::string> restart;
  for (const auto& event : server_->events("command")) {
    if (event.at("command") == "REST") restart = event.at("arg");
  }
  const auto size = std::filesystem::file_size(root_.path() / "tone_tracking.txt");
  // For a file of S bytes the restart offset is S - 1048576 - 1.
  EXPECT_EQ(restart, std::to_string(size - 1024 * 1024 - 1));
}

TEST_F(FtpToneTracking, CheckThatCannotReadTheFileDispatchesEverything) {
  const std::vector<TrackedPage> own{{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 4}};
  const std::string listed = "Engine 5\t1702559007.25\t0\nRescue 2\t1702559007.25\t0\n";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string details;
    bool read;  // an unreachable server is not asked twice
  };
  // Cases change settings_, so the original port is saved and each case first restores the
  // password and port.
  const long long port = settings_.ftp_port;
  const std::vector<Case> cases = {
      {"a folder in the file's place",
       [&] {
         // A folder where the file should be lets the login succeed, so the read is attempted and
         // fails.
         std::filesystem::remove(root_.path() / "tone_tracking.txt");
         std::filesystem::create_directory(root_.path() / "tone_tracking.txt");
       },
       "korvane::FtpError", true},
      {"wrong password",
       [&] {
         std::filesystem::remove_all(root_.path() / "tone_tracking.txt");
         write_file(root_.path() / "tone_tracking.txt", listed);
         // The login fails before any read, so "checking" is never logged.
         settings_.ftp_password = "wrong";
       },
       "Login denied", false},
      {"server down",
       [&] {
         write_file(root_.path() / "tone_tracking.txt", listed);
         settings_.ftp_port = closed_port();
       },
       "korvane::FtpError", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.ftp_password = "pw";
    settings_.ftp_port = port;
    c.arrange();
    // Both indexes come back, so every page is dispatched and nothing is rearmed.
    EXPECT_THAT(check(own), ElementsAre(0, 1));
    EXPECT_THAT(rearms_, IsEmpty());
    EXPECT_THAT(console_.str(), HasSubstr(c.details));
    EXPECT_THAT(console_.str(), HasSubstr("\n" + std::string(FAILURE) + "\n"));
    EXPECT_THAT(console_.str(), HasSubstr("could not claim [group] in tone_tracking.txt on 127.0.0.1\n"));
    EXPECT_EQ(console_.str().find("checking tone_tracking.txt") != std::string::npos, c.read);
  }
}

TEST_F(FtpToneTracking, AppendedLineIsFoundByTheNextCheckOfAnotherInstance) {
  // The first append creates the file. Each line holds the name, the "now" argument, delay 30, the
  // alias and the page time; for example Zürich Süd ends in T + 6 = 1702559013.25.
  append_tracking_line(settings_, tracking_store(settings_).get(), {"tone_a", "Engine 5", T}, T, log_);  // made when missing
  append_tracking_line(settings_, tracking_store(settings_).get(), {"tone_c", "Zürich Süd", T + 6}, T, log_);
  const std::string lines =
      "Engine 5\t1702559007.25\t30\tNorth\t1702559007.25\nZürich Süd\t1702559007.25\t30\tNorth\t1702559013.25\n";
  EXPECT_EQ(read_file(root_.path() / "tone_tracking.txt"), lines);
  EXPECT_THAT(console_.str(),
              ContainsRegex(std::string("successfully updated tone_tracking.txt on 127.0.0.1 with Engine 5 at ") + TIME));
  // Acting as another instance, the check finds Engine 5 and Zürich Süd, leaving only index 1
  // (Rescue 2).
  settings_.redundant_instance_alias = "South";
  EXPECT_THAT(check({{"tone_a", "Engine 5", T}, {"tone_b", "Rescue 2", T + 4}, {"tone_c", "Zürich Süd", T + 6}}),
              ElementsAre(1));
  const std::string claimed = read_file(root_.path() / "tone_tracking.txt");

  console_.str("");
  // A failed append leaves the file exactly as the check left it, claims included.
  settings_.ftp_password = "wrong";
  append_tracking_line(settings_, tracking_store(settings_).get(), {"tone_b", "Rescue 2", T + 4}, T, log_);
  EXPECT_THAT(console_.str(), HasSubstr("Login denied"));
  EXPECT_THAT(console_.str(), HasSubstr("\ncould not update tone_tracking.txt on 127.0.0.1 with Rescue 2\n"));
  EXPECT_EQ(read_file(root_.path() / "tone_tracking.txt"), claimed);
}

// Two processes each append `count` lines as soon as both have started.
// Returns the lines they appended, in no particular order.
std::vector<std::string> append_from_two_processes(const RedundancySettings& settings, int count) {
  int start[2];
  // The pipe is a start gate: each child blocks on read until every write end is closed, then
  // reads end-of-file.
  if (::pipe(start) != 0) throw std::runtime_error("no pipe");
  std::vector<pid_t> children;
  std::vector<std::string> expected;
  TempDir logs[2];  // made here: a child ends with _exit and removes nothing
  for (int process = 0; process < 2; ++process) {
    std::vector<std::string> lines;
    for (int page = 0; page < count; ++page) {
      lines.push_back("Station " + std::to_string(process) + " page " + std::to_string(page));
    }
    for (const auto& line : lines) {
      // The expected lines are computed in the parent with the same arguments the children use:
      // page time and "now" are both T + process.
      expected.push_back(tracking_line(line, T + process, settings.redundant_delay, settings.redundant_instance_alias, T + process));
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start[1]);
      char go = 0;
      (void)::read(start[0], &go, 1);  // returns when the parent closes its end
      std::ostringstream console;
      Logger log(console, logs[process].path(), T);
      for (const auto& line : lines) append_tracking_line(settings, tracking_store(settings).get(), {"tone", line, T + process}, T + process, log);
      ::_exit(console.str().find("could not update") == std::string::npos ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // Failures are reported through EXPECT, so a failed child shows up in the calling test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an append failed";
  }
  return expected;
}

// The file's lines, each with its line end.
std::vector<std::string> lines_with_ends(const std::string& text) {
  std::vector<std::string> lines;
  // Line ends are kept so a line split or merged by interleaved writes fails the comparison; for
  // example "a\nb" gives "a\n" and "b".
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST_F(FtpToneTracking, TwoProcessesAppendingAtOnceLoseAndMixNoLine) {
  // Lines from the two processes may interleave in any order, but each must appear whole and
  // exactly once.
  const auto expected = append_from_two_processes(settings_, 20);
  EXPECT_THAT(lines_with_ends(read_file(root_.path() / "tone_tracking.txt")),
              ::testing::UnorderedElementsAreArray(expected));
}

TEST(LocalToneTracking, TwoProcessesAppendingAtOnceLoseAndMixNoLine) {
  TempDir folder;
  RedundancySettings settings;
  settings.redundant = true;
  settings.file_access = FileAccess::local;
  // The local store writes to this absolute path inside the test's own folder.
  settings.tone_tracking_file = (folder.path() / "tone_tracking.txt").string();
  // A local append takes microseconds: enough of them that the two
  // processes surely overlap on a busy machine.
  const auto expected = append_from_two_processes(settings, 200);
  EXPECT_THAT(lines_with_ends(read_file(folder.path() / "tone_tracking.txt")),
              ::testing::UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace korvane
