/*
 * Tests the task helpers: wait_sec and pause_for timing, spawn running a callable as a detached
 * task whose failure is logged without stopping other tasks, TaskGroup waiting until every task it
 * started has ended, and exception_details giving an exception's type, message and where it was
 * raised and caught. The tests that log keep the logger and its console in statics because
 * detached tasks may still write after the test body returns.
 */
#include "core/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"

namespace korvane {
namespace {

TEST(WaitSec, WaitsAtLeastTheTimeAndReturnsAtOnceForNothing) {
  // Zero and negative durations must both return within 5 ms.
  for (double seconds : {0.0, -3.0}) {
    const double before = now_seconds();
    wait_sec(seconds);
    EXPECT_LT(now_seconds() - before, 0.005) << seconds;
  }
  const double before = now_seconds();
  wait_sec(0.05);
  EXPECT_GE(now_seconds() - before, 0.05);
}

TEST(PauseFor, AWaitBeyondWhatAClockHoldsDoesNotEndAtOnce) {
  // The pausing thread outlives the test; the flag must too.
  static std::atomic<int> returned{0};
  // 1e19 is beyond the largest signed 64-bit count (about 9.22e18) even in whole seconds, and
  // 1e300 is beyond any integer duration, so a conversion that wrapped or came out as zero would
  // let the threads return.
  for (double seconds : {1e19, 1e300}) {
    std::thread([seconds] {
      pause_for(seconds);
      ++returned;
    }).detach();
  }
  // The 0.2 s gives either thread time to return if its pause had ended at once.
  wait_sec(0.2);
  EXPECT_EQ(returned, 0);
}

TEST(Spawn, AFailureEndsOnlyItsTaskAndIsPrintedWithItsDetails) {
  // Detached tasks may outlive the test body, so their logger lives on.
  static std::ostringstream console;
  const auto folder = std::filesystem::temp_directory_path() / ("korvane-spawn-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  static Logger log(console, folder, now_seconds());
  std::promise<void> second_ran;
  // The first task throws; the second must still run within the 5 s waited for below.
  spawn(log, [] { throw SettingsError("tones.cfg has no section"); });
  spawn(log, [&] { second_ran.set_value(); });
  ASSERT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The failure is logged by its own task, so poll up to 500 times at 10 ms (5 s in all) until the
  // message shows up.
  for (int i = 0; i < 500 && log.send_log_data().find("tones.cfg") == std::string::npos; ++i) wait_sec(0.01);
  const std::string printed = log.send_log_data();
  std::filesystem::remove_all(folder);
  EXPECT_NE(printed.find("korvane::SettingsError\ntones.cfg has no section\nraised at tasks_test.cpp:"),
            std::string::npos)
      << printed;
}

TEST(TaskGroup, WaitReturnsOnceEveryTaskEndedFailuresIncluded) {
  static std::ostringstream console;
  const auto folder = std::filesystem::temp_directory_path() / ("korvane-group-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  static Logger log(console, folder, now_seconds());
  TaskGroup group;
  std::atomic<int> finished{0};
  for (double seconds : {0.05, 0.15, 0.0}) {
    group.spawn(log, [&finished, seconds] {
      pause_for(seconds);
      ++finished;
    });
  }
  group.spawn(log, [] { throw SettingsError("a failing task still counts as ended"); });
  group.wait();
  EXPECT_EQ(finished, 3);
  group.wait();  // nothing running: returns at once
  std::filesystem::remove_all(folder);
}

TEST(ExceptionDetails, NamesTypeMessageAndWhereItWasRaisedAndCaught) {
  try {
    throw AudioError("stream closed");
  } catch (const std::exception& failure) {
    const std::string details = exception_details(failure);
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(details.rfind("korvane::AudioError\nstream closed\nraised at tasks_test.cpp:", 0), 0u) << details;
    EXPECT_NE(details.find(", caught at tasks_test.cpp:"), std::string::npos) << details;
  }
  try {
    throw std::out_of_range("no such key");
  } catch (const std::exception& failure) {
    const std::string details = exception_details(failure);
    // A standard exception carries no raise site, so the details go straight from the message to
    // where it was caught.
    EXPECT_EQ(details.rfind("std::out_of_range\nno such key\ncaught at tasks_test.cpp:", 0), 0u) << details;
  }
}

}  // namespace
}  // namespace korvane
