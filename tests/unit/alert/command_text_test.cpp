#include "alert/command_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "local_time_zone.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::local_moment;
using test_support::ScopedTimeZone;

class CommandText : public ::testing::Test {
 protected:
  ScopedTimeZone eastern;
  const double alert_time = local_moment(2023, 12, 14, 14, 3, 27, 0.6);
  const std::string time_text = "14:03:27 on 12/14/23";
  test_support::TempDir scratch;

  void SetUp() override { test_support::write_file(scratch / "bait", ""); }

  // What /bin/sh prints for `command`, run in the scratch folder.
  std::string shell_output(const std::string& command) {
    const std::string script = "cd '" + scratch.path().string() + "' || exit 99\n" + command;
    FILE* pipe = ::popen(script.c_str(), "r");
    if (!pipe) return "(popen failed)";
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
  }

  // Only the file the fixture put there: no command of a value ran, and
  // no "*" of a value was expanded against it.
  void expect_nothing_ran(const std::string& context) {
    EXPECT_EQ(test_support::listing(scratch.path()), std::vector<std::string>{"bait"}) << context;
  }
};

// Hostile descriptions, each meant to run "touch PWNED" or to change the
// arguments the operator's command receives.
const std::vector<std::string> HOSTILE_DESCRIPTIONS = {
    "Engine 5",
    "a\"; touch PWNED; \"",
    "`touch PWNED`",
    "$(touch PWNED)",
    "it's",
    "x' ; touch PWNED ; '",
    "back\\slash \\\\ \\\" \\$ \\` \\'",
    "'",
    "\"",
    "* ~ #no comment ${HOME} $HOME",
    "-n",
    "x'\"`$(touch PWNED)`\"'",
    "$((1+1)) ${x:-$(touch PWNED)} )",
    "(touch PWNED)",
};

// Places a placeholder can land in; each prints what it received as
// "<argument>" lines, so the value must come out whole, as one argument.
struct Place {
  const char* name;
  std::string command;
  const char* before = "";  // printed around the value
  const char* after = "";
  const char* first_line = "";  // printed before the value's line
  int copies = 1;               // of the value's line
};

const std::vector<Place> PLACES = {
    {"outside quotes", "printf '<%s>\\n' [d]"},
    {"inside a word", "printf '<%s>\\n' pre[d]post", "pre", "post"},
    {"double quotes", "printf '<%s>\\n' \"[d]\""},
    {"double quotes with text", "printf '<%s>\\n' \"Page: [d]!\"", "Page: ", "!"},
    {"single quotes", "printf '<%s>\\n' '[d]'"},
    {"single quotes with text", "printf '<%s>\\n' 'Page: [d]!'", "Page: ", "!"},
    {"after a backslash", "printf '<%s>\\n' \\[d]"},
    {"after a backslash in double quotes", "printf '<%s>\\n' \"\\[d]\""},
    {"after a dollar", "printf '<%s>\\n' $[d]", "$"},
    {"after a dollar in double quotes", "printf '<%s>\\n' \"$[d]\"", "$"},
    {"command substitution in double quotes", "printf '<%s>\\n' \"$(printf '%s' [d])\""},
    {"single quotes in a command substitution", "printf '<%s>\\n' \"$(printf '%s' '[d]')\""},
    {"backquotes", "printf '<%s>\\n' \"`printf '%s' [d]`\""},
    {"double quotes in backquotes", "printf '<%s>\\n' \"`printf '%s' \"[d]\"`\""},
    {"single quotes in backquotes", "printf '<%s>\\n' \"`printf '%s' '[d]'`\""},
    {"unquoted backquotes", "X=`printf '%s' [d]`; printf '<%s>\\n' \"$X\""},
    {"parameter default", "printf '<%s>\\n' ${KORVANE_UNSET_VARIABLE:-[d]}"},
    {"parameter default after | and #", "printf '<%s>\\n' ${KORVANE_UNSET_VARIABLE:-a|#[d]}", "a|#"},
    {"parameter default in double quotes", "printf '<%s>\\n' \"${KORVANE_UNSET_VARIABLE:-[d]}\""},
    {"after a command substitution, where # starts no comment",
     "printf '<%s>\\n' $(printf x)#[d]", "x#"},
    {"in a comment and after it", "printf '<%s>\\n' '' # [d]\nprintf '<%s>\\n' [d]", "", "", "<>\n"},
    {"here-document", "cat <<EOF\n<[d]>\nEOF"},
    {"parameter default in a here-document", "cat <<EOF\n<${KORVANE_UNSET_VARIABLE:-[d]}>\nEOF"},
    {"quoted here-document", "cat <<'EOF'\n<[d]>\nEOF"},
    {"here-document with tabs, then a command",
     "cat <<-\"EOF\"\n\t<[d]>\n\tEOF\nprintf '<%s>\\n' [d]", "", "", "", 2},
};

TEST_F(CommandText, ValuesArriveAsPlainTextWhereverThePlaceholderStands) {
  for (const auto& place : PLACES) {
    for (const auto& description : HOSTILE_DESCRIPTIONS) {
      const std::string filled = fill_command(place.command, description, {}, alert_time);
      std::string expected = place.first_line;
      for (int copy = 0; copy < place.copies; ++copy) {
        expected += "<" + std::string(place.before) + description + place.after + ">\n";
      }
      EXPECT_EQ(shell_output(filled), expected)
          << place.name << "\ndescription: " << description << "\nfilled: " << filled;
      expect_nothing_ran(std::string(place.name) + ": " + description);
    }
  }
}

TEST_F(CommandText, FilesAndTimeAreQuotedLikeTheDescription) {
  for (const auto& description : HOSTILE_DESCRIPTIONS) {
    const PageFiles files = audio_paths(file_stem(description, alert_time));
    // Every placeholder, in each kind of quoting, a description holding
    // "[t]" and "[mp3]" of its own included.
    for (const std::string& shown : {description, description + " [t] [mp3]"}) {
      const std::string filled = fill_command(
          "printf '<%s>\\n' \"[d]\" [mp3] '[amr]' \"[wav]\" '[t]' [t]", shown, files, alert_time);
      std::string shown_filled = shown;
      if (shown != description) shown_filled = description + " " + time_text + " " + files.mp3;
      EXPECT_EQ(shell_output(filled), "<" + shown_filled + ">\n<" + files.mp3 + ">\n<" +
                                          files.amr + ">\n<" + files.wav + ">\n<" + time_text +
                                          ">\n<" + time_text + ">\n")
          << filled;
      expect_nothing_ran(filled);
    }
  }
}

TEST_F(CommandText, OrdinaryCommandLinesKeepTheirMeaning) {
  const PageFiles files = audio_paths(file_stem("Engine 5", alert_time));
  struct Case {
    std::string command_template, filled, output;
  };
  const std::vector<Case> cases = {
      {"notify \"[d]\" [mp3]", "notify \"Engine 5\" './audio/Engine_5_2023_12_14_14_03_27.mp3'", ""},
      {"echo '[d]'", "echo 'Engine 5'", "Engine 5\n"},
      {"echo [d] | tr ' ' '-' ; echo \"at [t]\" > /dev/stdout",
       "echo 'Engine 5' | tr ' ' '-' ; echo \"at 14:03:27 on 12/14/23\" > /dev/stdout",
       "Engine-5\nat 14:03:27 on 12/14/23\n"},
      {"X=[d]; echo \"$X\"", "X='Engine 5'; echo \"$X\"", "Engine 5\n"},
      {"echo no placeholders [x] \\[d", "echo no placeholders [x] \\[d", "no placeholders [x] [d\n"},
  };
  for (const auto& test : cases) {
    const std::string filled = fill_command(test.command_template, "Engine 5", files, alert_time);
    EXPECT_EQ(filled, test.filled);
    if (!test.output.empty()) {
      EXPECT_EQ(shell_output(filled), test.output) << filled;
    }
  }
}

TEST_F(CommandText, AValueEqualToAHereDocumentsDelimiterDoesNotEndIt) {
  // The body ends where the operator wrote its delimiter: a line the value
  // alone makes the delimiter gets a blank at its end, and the lines after
  // it stay text, whatever they hold.
  struct Case {
    std::string line, description, output;
  };
  const std::vector<Case> cases = {
      {"cat <<:\n[d]\nprintf '<%s>\\n' [mp3]\n:", ":", ": \nprintf '<%s>\\n' x; touch PWNED\n"},
      {"cat <<'EOF'\n[d]\ntouch PWNED\nEOF", "EOF", "EOF \ntouch PWNED\n"},
      {"cat <<EOF\nE[d]\ntouch PWNED\nEOF\necho after", "OF", "EOF \ntouch PWNED\nafter\n"},
      {"cat <<-EOF\n\t[d]\ntouch PWNED\n\tEOF", "EOF", "EOF \ntouch PWNED\n"},
      // The operator's own delimiter line still ends it, value or not.
      {"cat <<EOF\n[d]\nEOF\necho after", "Engine 5", "Engine 5\nafter\n"},
  };
  for (const auto& test : cases) {
    const std::string filled = fill_command(test.line, test.description, {"x; touch PWNED", "", ""}, alert_time);
    EXPECT_EQ(shell_output(filled), test.output) << filled;
    expect_nothing_ran(filled);
  }
}

TEST_F(CommandText, LineBreaksInAValueNeverEndACommentOrAHereDocument) {
  const std::string value = "x\ntouch PWNED\nEOF\ntouch PWNED";
  EXPECT_EQ(shell_output(fill_command("echo kept # [d]", value, {}, alert_time)), "kept\n");
  // After a line continuation the "#" still starts the line's first word.
  EXPECT_EQ(shell_output(fill_command("\\\n# [d]\necho kept", value, {}, alert_time)), "kept\n");
  EXPECT_EQ(shell_output(fill_command("cat <<EOF\n[d]\nEOF", value, {}, alert_time)),
            "x touch PWNED EOF touch PWNED\n");
  EXPECT_EQ(shell_output(fill_command("printf '<%s>\\n' [d] \"[d]\"", value, {}, alert_time)),
            "<" + value + ">\n<" + value + ">\n");
  expect_nothing_ran("line breaks");
}

TEST_F(CommandText, LinesTheScannerMayMisreadGetPlainValuesOnly) {
  // In the first line the shell sees the placeholder inside single quotes
  // while a scanner taking the pattern's ")" for the end of "$(" sees it in
  // double quotes; the others are left unfinished.
  const std::vector<std::string> lines = {
      "echo \"$(case x in x) echo ') [d]';; esac)\"",
      "echo \"[d]",
      "echo `echo [d]",
      "cat <<E$X\n[d]\nE$X",
  };
  for (const auto& line : lines) {
    for (const auto& description : HOSTILE_DESCRIPTIONS) {
      const std::string filled = fill_command(line, description, {}, alert_time);
      shell_output(filled);
      expect_nothing_ran(line + "\ndescription: " + description + "\nfilled: " + filled);
    }
  }
  // A well-formed line keeps the value whole.
  EXPECT_EQ(shell_output(fill_command("echo '[d]'", "a;b", {}, alert_time)), "a;b\n");
}

}  // namespace
}  // namespace korvane
