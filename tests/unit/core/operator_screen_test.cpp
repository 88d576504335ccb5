/*
 * Tests how write_status_line and warn_operator route text through a Logger. With no screen
 * attached, status lines are dropped and a warning becomes a console line of the form title -
 * text. An attached OperatorScreen receives both, and the warning reaches the console only when
 * show_warning returns false.
 */
#include "core/operator_screen.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

// Keeps every status line and warning it is given, and returns the has_display flag as
// show_warning's answer.
class RecordingScreen final : public OperatorScreen {
 public:
  explicit RecordingScreen(bool has_display) : has_display_(has_display) {}
  void show_status_line(std::string_view text) override { status_lines.emplace_back(text); }
  bool show_warning(std::string_view title, std::string_view text) override {
    warnings.push_back(std::string(title) + "|" + std::string(text));
    return has_display_;
  }
  std::vector<std::string> status_lines;
  std::vector<std::string> warnings;

 private:
  bool has_display_;
};

class OperatorScreenTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  std::ostringstream console;
  Logger log{console, dir.path(), 0};
};

TEST_F(OperatorScreenTest, WithoutAScreenStatusLinesGoNowhereAndWarningsAreLogLines) {
  write_status_line(log, "Engine 5 Text Group Email Sent at 13:45:10 on 05/01/24\n");
  warn_operator(log, "tones.cfg warning", "[Tone1] found more than once in tones.cfg.");
  EXPECT_EQ(console.str(), "tones.cfg warning - [Tone1] found more than once in tones.cfg.\n");
}

TEST_F(OperatorScreenTest, AnAttachedScreenGetsStatusLinesAndWarningsItCanShow) {
  for (const bool has_display : {true, false}) {
    // Emptied so that each round checks only its own output.
    console.str("");
    RecordingScreen screen(has_display);
    log.attach_screen(&screen);
    write_status_line(log, "page received\n");
    warn_operator(log, "title", "text");
    // Detached before this round's screen is destroyed, since the fixture's log outlives it and
    // was given its address.
    log.attach_screen(nullptr);
    EXPECT_EQ(screen.status_lines, std::vector<std::string>{"page received\n"});
    EXPECT_EQ(screen.warnings, std::vector<std::string>{"title|text"});
    EXPECT_EQ(console.str(), has_display ? "" : "title - text\n") << "a warning no display showed is logged";
  }
}

}  // namespace
}  // namespace korvane
