#include "app/desktop_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace korvane {
namespace {

using korvane::test_support::TempDir;

// Sets PATH for one test, then restores it: the browser launcher is found
// through it.
class ScopedPath {
 public:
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
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string folder() const { return dir_.path().string(); }
  // The lines written once `count` launches have written theirs, or what is
  // there when a generous deadline passes.
  std::vector<std::string> lines_after(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> lines;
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
  ScopedPath path(launcher.folder() + ":/usr/bin:/bin");
  open_gui_in_browser(8123, false);
  open_gui_in_browser(65535, true);  // remote access: the pages speak TLS only
  const auto lines = launcher.lines_after(2);
  ASSERT_EQ(lines.size(), 4u);
  // Two launches may finish in either order.
  const std::vector<std::string> first = {"1", "http://localhost:8123/index.html"};
  const std::vector<std::string> second = {"1", "https://localhost:65535/index.html"};
  const std::vector<std::string> a(lines.begin(), lines.begin() + 2), b(lines.begin() + 2, lines.end());
  EXPECT_TRUE((a == first && b == second) || (a == second && b == first)) << lines[1] << " " << lines[3];
}

TEST(OpenGuiInBrowser, IsSilentWithoutALauncher) {
  TempDir empty;
  ScopedPath path(empty.path().string());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(open_gui_in_browser(8080, false));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace korvane
