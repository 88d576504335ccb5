/*
 * Tests the tray icon's text and behaviour: tray_text and renewed_tray_text build the "Open
 * Korvane GUI" entry from an instance id, and displayable_text replaces bytes GTK could not show.
 * On a display, a TrayIcon keeps its entry text and title in step, takes renewals from another
 * task while run's loop is going, calls its open callback on the thread that called run, and
 * ignores renewals once stopped. Display tests first create an ErrorWindow and skip when none can
 * be made.
 */
#include "desktop/tray_icon.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/tasks.hpp"
#include "desktop/error_box.hpp"
#include "desktop/error_window.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using korvane::test_support::TempDir;

struct TextCase {
  std::string instance_id;
  std::string text;
};

TEST(TrayText, IsTheOpenEntryWithTheInstanceId) {
  const std::vector<TextCase> cases = {
      {"", "Open Korvane GUI "},
      {"Station 7", "Open Korvane GUI Station 7"},
      {"Wache Süd-Ost 3", "Open Korvane GUI Wache Süd-Ost 3"},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(tray_text(id), text) << id;
    // An empty id gives no renewal at all, so a renewed tray keeps the text it had.
    EXPECT_EQ(renewed_tray_text(id), id.empty() ? std::nullopt : std::optional(text)) << id;
  }
}

TEST(DisplayableText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(displayable_text("Wache Süd"), "Wache Süd");
  // 0xFC alone is not valid UTF-8 and becomes U+FFFD (EF BF BD); the literal is split so "d",
  // itself a hex digit, is not read as part of the \xfc escape.
  EXPECT_EQ(displayable_text("Wache S\xfc"
                             "d"),
            "Wache S\xef\xbf\xbd"
            "d");
  // A NUL byte would cut the text short in GTK.
  EXPECT_EQ(displayable_text(std::string_view("a\0b", 3)),
            "a\xef\xbf\xbd"
            "b");
}

// The tray needs GTK and a display; without one (a plain CI run) these skip.
class TrayIconOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = ErrorWindow::create();
    // Skipping in SetUp skips the test body as well.
    if (!window_) GTEST_SKIP() << "no display";
  }

  std::unique_ptr<ErrorWindow> window_;
  TempDir dir_;
};

TEST_F(TrayIconOnDisplay, StartsWithTheTextOfItsInstanceIdOnEntryAndTitle) {
  TrayIcon empty_id("", dir_ / "Korvane.ico", [] {});
  EXPECT_EQ(empty_id.text(), "Open Korvane GUI ");
  EXPECT_EQ(empty_id.title(), "Open Korvane GUI ");
  TrayIcon station("Wache Süd", dir_ / "Korvane.ico", [] {});
  EXPECT_EQ(station.text(), "Open Korvane GUI Wache Süd");
  EXPECT_EQ(station.title(), "Open Korvane GUI Wache Süd");
}

// What setup saw from its own task while the tray's loop ran.
struct SetupView {
  std::thread::id thread;
  std::string after_station, title_after_station, after_empty;
};

TEST_F(TrayIconOnDisplay, RenewsFromAnotherTaskWhileRunningAndTheEntryKeepsOpening) {
  std::stringstream console;
  // spawn needs a logger for a task that fails.
  Logger log(console, dir_ / "logfiles", 0);
  std::vector<std::thread::id> opened_on;
  TrayIcon tray("", dir_ / "Korvane.ico", [&] { opened_on.push_back(std::this_thread::get_id()); });
  SetupView seen;
  // The setup callable runs once the loop is going; its spawned task calls stop, after which run
  // returns and the checks below can run.
  tray.run([&] {
    spawn(log, [&] {
      seen.thread = std::this_thread::get_id();
      tray.renew_text("Station 7");
      seen.after_station = tray.text();
      seen.title_after_station = tray.title();
      // An empty id renews nothing, so the text stays at "Station 7".
      tray.renew_text("");
      seen.after_empty = tray.text();
      // Activated from the spawned task, yet opened_on below must show the thread that called run.
      tray.activate_entry();
      tray.activate_entry();
      tray.stop();
    });
  });
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_EQ(seen.after_station, "Open Korvane GUI Station 7");
  EXPECT_EQ(seen.title_after_station, "Open Korvane GUI Station 7");
  EXPECT_EQ(seen.after_empty, "Open Korvane GUI Station 7");
  EXPECT_EQ(tray.title(), "Open Korvane GUI Station 7");
  // The renewed entry still opens the GUI, on the tray's own thread.
  ASSERT_EQ(opened_on.size(), 2u);
  EXPECT_EQ(opened_on[0], std::this_thread::get_id());
  EXPECT_EQ(opened_on[1], std::this_thread::get_id());
}

TEST_F(TrayIconOnDisplay, StoppedBeforeRunningRunsNoSetupAndIgnoresRenewals) {
  TrayIcon tray("Station 7", dir_ / "Korvane.ico", [] {});
  // Stopped before run: run returns without calling setup, and the later renewal changes nothing.
  tray.stop();
  bool set_up = false;
  tray.run([&] { set_up = true; });
  tray.renew_text("Station 9");
  EXPECT_FALSE(set_up);
  EXPECT_EQ(tray.text(), "Open Korvane GUI Station 7");
}

TEST_F(TrayIconOnDisplay, AMissingOrUnreadableImageIsSilent) {
  // The temporary ofstream writes bytes that are not an icon; stdout and stderr are captured to
  // check that neither image prints anything.
  std::ofstream(dir_ / "Korvane.ico") << "not an icon";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    TrayIcon unreadable("", dir_ / "Korvane.ico", [] {});
    TrayIcon missing("", dir_ / "missing" / "Korvane.ico", [] {});
    EXPECT_EQ(unreadable.text(), "Open Korvane GUI ");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korvane
