/*
 * Tests the tray: the text of its open entry for an instance id, replacing bytes that are not
 * UTF-8 before display, opening the start page through an xdg-open found on PATH, and a TrayIcon
 * run on a GTK display. Launcher tests put a script on PATH that records its arguments in a file,
 * then poll that file because launches finish in their own time. Tests that need a display skip
 * when no error window can be created.
 */
#include "ui/tray_icon.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "temp_dir.hpp"
#include "ui/error_box.hpp"
#include "ui/error_window.hpp"

namespace korvane {
namespace {

using korvane::testing::TempDir;

// An instance id paired with the entry text expected for it.
struct TextCase {
  std::string instance_id;
  std::string text;
};

TEST(TrayText, IsTheOpenEntryWithTheInstanceId) {
  // The text is a fixed prefix, a space and the id, so an empty id leaves a trailing space.
  const std::vector<TextCase> cases = {
      {"", "Open Korvane GUI "},
      {"Station 7", "Open Korvane GUI Station 7"},
      {"Wache Süd-Ost 3", "Open Korvane GUI Wache Süd-Ost 3"},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(tray_text(id), text) << id;
    // A renewal yields text only for a non-empty id; an empty one leaves the entry as it was.
    EXPECT_EQ(renewed_tray_text(id), id.empty() ? std::nullopt : std::optional(text)) << id;
  }
}

TEST(DisplayableText, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(displayable_text("Wache Süd"), "Wache Süd");
  // A lone \xfc byte becomes the three-byte UTF-8 replacement character.
  EXPECT_EQ(displayable_text("Wache S\xfc"
                             "d"),
            "Wache S\xef\xbf\xbd"
            "d");
  // A NUL byte would cut the text short in GTK.
  EXPECT_EQ(displayable_text(std::string_view("a\0b", 3)), "a\xef\xbf\xbd"
                                                          "b");
}

// Sets PATH for one test, then restores it: the browser launcher is found
// through it.
class ScopedPath {
 public:
  // The old value is copied into a string before setenv, which may reuse the storage getenv
  // pointed to; the new PATH replaces the old one outright.
  explicit ScopedPath(const std::string& path) : old_(::getenv("PATH")) { ::setenv("PATH", path.c_str(), 1); }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

// A folder with an `xdg-open` that appends its argument count and arguments
// to opened.txt, one a line.
class FakeBrowserLauncher {
 public:
  FakeBrowserLauncher() {
    const auto script = dir_ / "xdg-open";
    // The script prints the argument count and then each argument, each on its own line, and
    // appends, so several launches add up in one file.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << (dir_ / "opened.txt").string()
                          << "'\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string folder() const { return dir_.path().string(); }
  // The lines written once `count` launches have written theirs, or what is
  // there when a generous deadline passes.
  std::vector<std::string> lines_after(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> lines;
    // Rereads the whole file on each poll; a launch with one argument writes two lines, the count
    // and the argument.
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::ifstream file(dir_ / "opened.txt");
      for (std::string line; std::getline(file, line);) lines.push_back(line);
      if (lines.size() >= 2 * count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

 private:
  TempDir dir_;
};

TEST(OpenGuiInBrowser, HandsTheStartPageAtThePortToTheLauncherAsOneArgument) {
  FakeBrowserLauncher launcher;
  // The fake folder comes first, so its xdg-open is found before any real one.
  ScopedPath path(launcher.folder() + ":/usr/bin:/bin");
  open_gui_in_browser(8123, false);
  open_gui_in_browser(65535, true);  // remote access: the pages speak TLS only
  const auto lines = launcher.lines_after(2);
  // Two launches of two lines each; each "1" line shows the URL arrived as a single argument.
  ASSERT_EQ(lines.size(), 4u);
  // Two launches may finish in either order.
  const std::vector<std::string> first = {"1", "http://localhost:8123/index.html"};
  const std::vector<std::string> second = {"1", "https://localhost:65535/index.html"};
  const std::vector<std::string> a(lines.begin(), lines.begin() + 2), b(lines.begin() + 2, lines.end());
  EXPECT_TRUE((a == first && b == second) || (a == second && b == first)) << lines[1] << " " << lines[3];
}

TEST(OpenGuiInBrowser, IsSilentWithoutALauncher) {
  TempDir empty;
  // PATH holds only an empty folder, so no xdg-open can be found.
  ScopedPath path(empty.path().string());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(open_gui_in_browser(8080, false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The tray needs GTK and a display; without one (a plain CI run) these skip.
class TrayIconOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // A null window means GTK could not open a display.
    window_ = ErrorWindow::create();
    if (!window_) GTEST_SKIP() << "no display";
  }

  std::unique_ptr<ErrorWindow> window_;
  TempDir dir_;
};

TEST_F(TrayIconOnDisplay, StartsWithTheTextOfItsInstanceIdOnEntryAndTitle) {
  // The entry text and the window title both take the id at construction.
  TrayIcon empty_id("", dir_ / "Korvane.ico", [] {});
  EXPECT_EQ(empty_id.text(), "Open Korvane GUI ");
  EXPECT_EQ(empty_id.title(), "Open Korvane GUI ");
  TrayIcon station("Wache Süd", dir_ / "Korvane.ico", [] {});
  EXPECT_EQ(station.text(), "Open Korvane GUI Wache Süd");
  EXPECT_EQ(station.title(), "Open Korvane GUI Wache Süd");
}

// What setup saw from its own task while the tray's loop ran.
struct SetupView {
  // Filled on setup's thread and read only after run returns.
  std::thread::id thread;
  std::string after_station, title_after_station, after_empty;
};

TEST_F(TrayIconOnDisplay, RenewsFromAnotherTaskWhileRunningAndTheEntryKeepsOpening) {
  std::stringstream console;
  Logger log(console, dir_ / "logfiles", 0);
  std::vector<std::thread::id> opened_on;
  TrayIcon tray("", dir_ / "Korvane.ico", [&] { opened_on.push_back(std::this_thread::get_id()); });
  SetupView seen;
  // run blocks this thread in the tray's loop and calls setup on another thread; stop ends the
  // loop, and run then returns.
  tray.run(log, [&] {
    seen.thread = std::this_thread::get_id();
    tray.renew_text("Station 7");
    seen.after_station = tray.text();
    seen.title_after_station = tray.title();
    // An empty id does not renew, so the text stays at Station 7.
    tray.renew_text("");
    seen.after_empty = tray.text();
    tray.activate_entry();
    tray.activate_entry();
    tray.stop();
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
  std::stringstream console;
  Logger log(console, dir_ / "logfiles", 0);
  TrayIcon tray("Station 7", dir_ / "Korvane.ico", [] {});
  // Stopping first makes run return without calling setup, and later renewals are ignored.
  tray.stop();
  bool set_up = false;
  tray.run(log, [&] { set_up = true; });
  tray.renew_text("Station 9");
  EXPECT_FALSE(set_up);
  EXPECT_EQ(tray.text(), "Open Korvane GUI Station 7");
}

TEST_F(TrayIconOnDisplay, AMissingOrUnreadableImageIsSilent) {
  // One file holds bytes that are not an icon; the other path's folder does not exist.
  std::ofstream(dir_ / "Korvane.ico") << "not an icon";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    TrayIcon unreadable("", dir_ / "Korvane.ico", [] {});
    TrayIcon missing("", dir_ / "missing" / "Korvane.ico", [] {});
    EXPECT_EQ(unreadable.text(), "Open Korvane GUI ");
  }
  // Neither bad image writes anything to stdout or stderr, and the text is still set.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korvane
