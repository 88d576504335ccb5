// The log capture: everything the program prints goes to the console and is
// appended to the current dated log file under ./logfiles. The file is opened
// for each write and closed again, so a log file that cannot be written never
// stops the printing task; the console still gets the text, and a note when
// the file stops and starts taking lines.
//
// Housekeeping (deletion of old files, the heartbeat) lives in housekeeping.hpp.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace korvane {

class OperatorScreen;

// "log_2024-05-01_13_45_10_012345.txt" for the given local time.
std::string log_file_name(double epoch_seconds);

// The moment a log file name was made, read back from the name; empty when
// the name is not of that form.
std::optional<double> log_file_time(std::string_view file_name);

class Logger {
 public:
  Logger(std::ostream& terminal, std::filesystem::path folder, double start_time);

  // Writes `text` as it is, console first, then the file, under the log lock.
  void write(std::string_view text);
  // One write of `text` followed by a line feed.
  void line(std::string_view text);

  std::filesystem::path logfilename() const;

  // Starts a new log file (named after `now`) when the current one was named
  // more than `max_age_seconds` before `now`. Returns whether it did.
  bool start_new_file_if_older(double max_age_seconds, double now);

  // The whole text of the current log file; empty when it does not exist yet.
  std::string send_log_data() const;

  // The operator interface's screen, for status lines and warnings
  // (operator_screen.hpp); none until the interface attaches one.
  void attach_screen(OperatorScreen* screen) { screen_ = screen; }
  OperatorScreen* screen() const { return screen_; }

 private:
  void note_file_result(int error);

  std::ostream& terminal_;
  std::filesystem::path folder_;
  std::filesystem::path logfilename_;
  bool file_failing_ = false;
  std::atomic<OperatorScreen*> screen_{nullptr};
  mutable std::mutex lock_;
};

}  // namespace korvane
