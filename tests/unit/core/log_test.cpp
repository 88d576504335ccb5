/*
 * Tests the logger and its helpers. log_file_name and log_file_time turn a moment into a
 * local-time file name with microseconds and back again. A Logger writes each line to a console
 * stream and to its current file. It warns once when the file fails, notes when it works again and
 * starts a new file only when the current one is old enough. delete_old_files prunes files past
 * RETENTION_SECONDS but spares folders and the recordings a notice still names, and
 * write_heartbeat overwrites a file with a single number.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/housekeeping.hpp"
#include "core/paths.hpp"
#include "local_time_zone.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  test_support::TempDir scratch;
  // Refers into scratch, which is declared first and lives as long as the fixture, so the
  // reference stays valid.
  const fs::path& folder = scratch.path();
  static std::string read(const fs::path& path) { return test_support::read_file(path); }
};

TEST(LogFileName, KeepsSixMicrosecondDigitsAndReadsBack) {
  // 0.999999 checks that microseconds are not rounded up into the next second, and each name must
  // read back to within one microsecond.
  for (double fraction : {0.0, 0.012345, 0.5, 0.999999}) {
    const double moment = 1714571110.0 + fraction;
    const std::string name = log_file_name(moment);
    EXPECT_EQ(name.size(), std::string("log_2024-05-01_13_45_10_012345.txt").size()) << name;
    EXPECT_EQ(name.substr(0, 4), "log_");
    ASSERT_TRUE(log_file_time(name).has_value()) << name;
    EXPECT_NEAR(*log_file_time(name), moment, 1e-6) << name;
  }
  // Character 24 onward holds the six microsecond digits and ".txt", so a whole second gives six
  // zeros.
  EXPECT_EQ(log_file_name(1714571110.0).substr(24), "000000.txt");
  EXPECT_FALSE(log_file_time("heartbeat.log").has_value());
  // Any extra suffix makes the name unreadable, so the result is empty.
  EXPECT_FALSE(log_file_time("log_2024-05-01_13_45_10_012345.txt.bak").has_value());
}

TEST(LogFileName, IsTheLocalTimeOfItsMomentInEveryZone) {
  struct Case {
    const char* zone;
    double moment;
    const char* name;
  };
  const Case cases[] = {
      {"UTC0", 1714571110.012345, "log_2024-05-01_13_45_10_012345.txt"},
      {"EST5EDT,M3.2.0,M11.1.0", 1714571110.0, "log_2024-05-01_09_45_10_000000.txt"},  // summer time
      {"<+0530>-5:30", 1704067199.999999, "log_2024-01-01_05_29_59_999999.txt"},     // the next day
  };
  for (const auto& c : cases) {
    // Each case sets a POSIX TZ string for its scope, and log_file_time must undo the zone's
    // offset, including summer time and a half-hour offset.
    const test_support::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(log_file_name(c.moment), c.name) << c.zone;
    ASSERT_TRUE(log_file_time(c.name).has_value()) << c.zone;
    EXPECT_NEAR(*log_file_time(c.name), c.moment, 1e-6) << c.zone;
  }
}

TEST_F(TempFolder, EveryWriteReachesConsoleAndFileInOrder) {
  std::ostringstream console;
  Logger log(console, folder, now_seconds());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Four threads of 50 lines give 200. The file must equal the console, so both see the same
    // order, and every line starting with "task " shows lines were not split into each other.
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 50; ++i) log.line("task " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string file_text = read(log.logfilename());
  EXPECT_EQ(file_text, console.str());
  std::istringstream lines(file_text);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.rfind("task ", 0), 0u) << line;
  EXPECT_EQ(count, 200);
}

TEST_F(TempFolder, AnUnwritableLogFileIsReportedOnceAndAgainWhenItWorks) {
  // A missing folder, and a full disk: the log file is a link to /dev/full.
  struct Case {
    const char* name;
    std::function<void(const fs::path& log_folder, const fs::path& log_file)> break_it;
    const char* reason;
  };
  const Case cases[] = {
      {"missing folder", [](const fs::path&, const fs::path&) {}, "No such file or directory"},
      {"full disk",
       [](const fs::path& log_folder, const fs::path& log_file) {
         fs::create_directories(log_folder);
         fs::create_symlink("/dev/full", log_file);
       },
       "No space left on device"},
  };
  for (const auto& c : cases) {
    const fs::path log_folder = folder / c.name;
    std::ostringstream console;
    Logger log(console, log_folder, now_seconds());
    // The break happens after the Logger is built and uses its own file name; the missing-folder
    // case does nothing, since that subfolder was never made.
    c.break_it(log_folder, log.logfilename());
    log.line("one");
    log.line("two");
    const std::string warning = "the log file " + log.logfilename().string() + " cannot be written (" + c.reason +
                                ") - printing to the console only until it can\n";
    // The warning follows "one" and is not repeated after "two": each line still reaches the
    // console, and the failure is reported only once.
    EXPECT_EQ(console.str(), "one\n" + warning + "two\n") << c.name;

    fs::remove(log.logfilename());
    // Removing the link and creating the folder lets the next write reach the file.
    fs::create_directories(log_folder);
    log.line("three");
    const std::string recovered = "the log file " + log.logfilename().string() +
                                  " can be written again; lines printed meanwhile are only on the console\n";
    EXPECT_EQ(console.str(), "one\n" + warning + "two\nthree\n" + recovered) << c.name;
    // The file holds only what was written after it worked again, so the earlier lines exist only
    // on the console.
    EXPECT_EQ(log.send_log_data(), "three\n" + recovered) << c.name;
  }
}

TEST_F(TempFolder, ANewFileStartsOnlyWhenTheCurrentOneIsOverADayOld) {
  std::ostringstream console;
  const double start = 1714571110.25;
  Logger log(console, folder, start);
  log.write("first day\n");
  const fs::path first = log.logfilename();

  // A file exactly LOG_FILE_SECONDS old is kept; one second more starts a new file.
  EXPECT_FALSE(log.start_new_file_if_older(LOG_FILE_SECONDS, start + LOG_FILE_SECONDS));
  EXPECT_EQ(log.logfilename(), first);
  EXPECT_TRUE(log.start_new_file_if_older(LOG_FILE_SECONDS, start + LOG_FILE_SECONDS + 1));
  EXPECT_NE(log.logfilename(), first);

  EXPECT_EQ(log.send_log_data(), "") << "nothing printed since the change";
  log.write("second day\n");
  EXPECT_EQ(log.send_log_data(), "second day\n");
  // The earlier file keeps its contents after the switch.
  EXPECT_EQ(read(first), "first day\n");
}

void set_modified(const fs::path& path, long long epoch_seconds) {
  using namespace std::chrono;
  // from_sys maps system-clock seconds onto the clock the filesystem uses for modification times.
  fs::last_write_time(path, file_clock::from_sys(sys_seconds(seconds(epoch_seconds))));
}

TEST_F(TempFolder, OldFilesGoButFoldersAndFilesWithinThirtyDaysStay) {
  const fs::path logs = folder / "logfiles";
  const fs::path audio = folder / "audio";
  fs::create_directories(logs / "old-folder");
  fs::create_directories(audio / UNKNOWN_CLIPS_FOLDER);
  std::ostringstream console;
  const auto now = static_cast<long long>(now_seconds());
  // The cut-off itself is kept, and one second older is deleted, as the entries below show.
  const auto limit = now - static_cast<long long>(RETENTION_SECONDS);
  Logger log(console, logs, static_cast<double>(now));
  struct Entry {
    fs::path path;
    long long modified;
    bool kept;
  };
  const Entry entries[] = {
      {logs / "log_old.txt", limit - 1, false},
      {logs / "exactly_thirty_days.txt", limit, true},
      {audio / "Engine_5.mp3", limit - 1, false},
      {audio / "Engine_5.wav", now - 10, true},
      {audio / UNKNOWN_CLIPS_FOLDER / "unknown_1.wav", limit - 1, false},
      {audio / UNKNOWN_CLIPS_FOLDER / "unknown_2.wav", now - 10, true},
  };
  for (const auto& entry : entries) {
    std::ofstream(entry.path) << "x";
    set_modified(entry.path, entry.modified);
  }
  // The folder is older than the cut-off but must survive, because only files are removed.
  set_modified(logs / "old-folder", limit - 1000);

  delete_old_files(log, logs, audio, static_cast<double>(now));

  for (const auto& entry : entries) EXPECT_EQ(fs::exists(entry.path), entry.kept) << entry.path;
  EXPECT_TRUE(fs::exists(logs / "old-folder"));
  EXPECT_EQ(console.str().find("could not"), std::string::npos) << console.str();

  fs::remove_all(audio / UNKNOWN_CLIPS_FOLDER);
  // With the clips folder gone, the second run must print no "could not" message either.
  delete_old_files(log, logs, audio, static_cast<double>(now));
  EXPECT_EQ(console.str().find("could not"), std::string::npos) << "no clips yet is nothing to say";
}

TEST_F(TempFolder, OldRecordingsThatANoticeStillSendsStay) {
  const fs::path logs = folder / "logfiles";
  const fs::path audio = folder / "audio";
  fs::create_directories(logs);
  fs::create_directories(audio);
  std::ostringstream console;
  const auto now = static_cast<long long>(now_seconds());
  Logger log(console, logs, static_cast<double>(now));
  // One day past the retention limit, so every file here would normally be deleted.
  const auto old = now - static_cast<long long>(RETENTION_SECONDS) - 86400;
  for (const char* name : {"Engine_5.mp3", "Engine_5.amr", "logfiles"}) {
    std::ofstream(audio / name) << "x";
    set_modified(audio / name, old);
  }
  std::ofstream(logs / "Engine_5.mp3") << "x";
  set_modified(logs / "Engine_5.mp3", old);

  // Only a file in the audio folder whose name is in the list is spared. The same name in the log
  // folder is still deleted.
  delete_old_files(log, logs, audio, static_cast<double>(now), {"Engine_5.mp3"});

  EXPECT_TRUE(fs::exists(audio / "Engine_5.mp3")) << "named by a waiting notice";
  EXPECT_FALSE(fs::exists(audio / "Engine_5.amr"));
  EXPECT_FALSE(fs::exists(audio / "logfiles"));
  EXPECT_FALSE(fs::exists(logs / "Engine_5.mp3")) << "only recordings are kept for the outbox";
}

TEST_F(TempFolder, HeartbeatHoldsOneNumberWithoutLineEnd) {
  const fs::path path = folder / "heartbeat.log";
  // The second write replaces the first, and the value has no line ending.
  write_heartbeat(path, 1714571110.5);
  write_heartbeat(path, 1714571170.25);
  EXPECT_EQ(read(path), "1714571170.25");
  // Write failures surface as std::ios_base::failure, both for a missing folder and for a full
  // device.
  EXPECT_THROW(write_heartbeat(folder / "no" / "heartbeat.log", 1.0), std::ios_base::failure);
  EXPECT_THROW(write_heartbeat("/dev/full", 1.0), std::ios_base::failure) << "a full disk";
}

}  // namespace
}  // namespace korvane
