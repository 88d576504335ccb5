/*
 * Checks the text helpers that alert pages use. file_stem builds a file name from a description
 * and the local time, and bare_file_names and audio_paths add extensions and the audio folder to
 * it. fill_text and fill_subject replace bracketed placeholders. exclusion_window_open decides by
 * local time of day whether now falls in the exclusion window, logging its bounds or a settings
 * error. filter_recipients removes excluded addresses only while that window is open.
 */
#include "alert/alert_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "local_time_zone.hpp"
#include "core/log.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::local_moment;
using test_support::ScopedTimeZone;

TEST(FileNames, StemIsTheDescriptionWithUnderscoresAndTheLocalTimeCutToSeconds) {
  // Holding one zone for the test's scope makes local_moment and file_stem read the same local
  // clock.
  const ScopedTimeZone eastern;
  // 14 December 2023, 14:03:27.6 local: 19:03:27 UTC.
  const double alert_time = local_moment(2023, 12, 14, 14, 3, 27, 0.6);
  EXPECT_EQ(file_stem("Engine 5", alert_time), "Engine_5_2023_12_14_14_03_27");
  // Two spaces give two underscores. The time is cut, not rounded: 59.999 s stays 59 and does not
  // roll into 09:06:00.
  EXPECT_EQ(file_stem("Station 12  Fire", local_moment(2024, 7, 4, 9, 5, 59, 0.999)),
            "Station_12__Fire_2024_07_04_09_05_59");
  // Only spaces are replaced; apostrophes and existing underscores pass through as they are.
  EXPECT_EQ(file_stem("Medic's_7", alert_time), "Medic's_7_2023_12_14_14_03_27");

  // A description too long for a file name is cut at a character boundary
  // (a UTF-8 character has at most 4 bytes), so that the name with its
  // extension fits 255 bytes; the time stays whole.
  std::string umlauts;  // 300 bytes of two-byte characters
  for (int i = 0; i < 150; ++i) umlauts += "ü";
  std::string euros;  // 300 bytes of three-byte characters
  for (int i = 0; i < 100; ++i) euros += "€";
  // Each description is 300 bytes: plain ASCII, ASCII with a space near the cut, and runs of
  // two-byte and three-byte characters.
  for (const std::string& description :
       {std::string(300, 'x'), std::string(150, 'x') + " " + std::string(149, 'x'), umlauts, euros}) {
    const std::string stem = file_stem(description, alert_time);
    EXPECT_FALSE(fits_file_names(description));
    // The 4 stands for a dot and a three-letter extension. The stem may use at most 251 bytes, and
    // more than 247, so at most 3 bytes are lost to a character boundary.
    EXPECT_LE(stem.size() + 4, 255u) << stem;
    EXPECT_GT(stem.size() + 4, 255u - 4) << stem;
    ASSERT_TRUE(stem.ends_with("_2023_12_14_14_03_27")) << stem;
    // 20 is the length of "_2023_12_14_14_03_27", so what remains is the cut description.
    const std::string kept = stem.substr(0, stem.size() - 20);
    // Spaces become underscores byte for byte, so the kept part must equal the description's
    // prefix of the same length with spaces replaced. For 300 'x' that is the first 231.
    std::string expected = description.substr(0, kept.size());
    std::replace(expected.begin(), expected.end(), ' ', '_');
    EXPECT_EQ(kept, expected);
    // The cut falls on a character boundary: for "ü" it keeps 230 bytes (115 characters), for "€"
    // 231 bytes (77 characters).
    const std::size_t character_bytes = description == umlauts ? 2 : description == euros ? 3 : 1;
    EXPECT_EQ(kept.size() % character_bytes, 0u) << "a character was cut in two";
  }
  // 231 bytes is the longest description that fits whole: 231 + 20 + 4 = 255.
  EXPECT_TRUE(fits_file_names(std::string(231, 'x')));
  EXPECT_EQ(file_stem(std::string(231, 'x'), alert_time), std::string(231, 'x') + "_2023_12_14_14_03_27");

  // bare_file_names only adds the extensions; audio_paths also puts "./audio/" in front.
  const PageFiles bare = bare_file_names("Engine_5_2023_12_14_14_03_27");
  EXPECT_EQ(bare.mp3, "Engine_5_2023_12_14_14_03_27.mp3");
  EXPECT_EQ(bare.amr, "Engine_5_2023_12_14_14_03_27.amr");
  EXPECT_EQ(bare.wav, "Engine_5_2023_12_14_14_03_27.wav");
  const PageFiles paths = audio_paths("Engine_5_2023_12_14_14_03_27");
  EXPECT_EQ(paths.mp3, "./audio/Engine_5_2023_12_14_14_03_27.mp3");
  EXPECT_EQ(paths.amr, "./audio/Engine_5_2023_12_14_14_03_27.amr");
  EXPECT_EQ(paths.wav, "./audio/Engine_5_2023_12_14_14_03_27.wav");
}

TEST(Templates, FillEveryPlaceholderInOrderAndLeaveOtherBracketsAlone) {
  const ScopedTimeZone eastern;
  const double time = local_moment(2023, 12, 14, 14, 3, 27, 0.6);
  const PageFiles paths = audio_paths("Engine_5_2023_12_14_14_03_27");
  const PageFiles bare = bare_file_names("Engine_5_2023_12_14_14_03_27");
  struct Case {
    std::string text_template, description;
    PageFiles files;
    std::string body;
  };
  // [d] becomes the description and [t] the time as "HH:MM:SS on MM/DD/YY". The file placeholders
  // come from whichever PageFiles is passed, bare or with the folder. A placeholder that appears
  // twice is filled both times. Misspelled, unclosed or capitalised brackets stay as written.
  const std::vector<Case> cases = {
      {"No placeholders here.", "Engine 5", paths, "No placeholders here."},
      {"", "Engine 5", paths, ""},
      {"[mp3]", "Engine 5", bare, "Engine_5_2023_12_14_14_03_27.mp3"},
      {"[mp3]", "Engine 5", paths, "./audio/Engine_5_2023_12_14_14_03_27.mp3"},
      {"[d] at [t]: [mp3] [amr] [wav]", "Engine 5", bare,
       "Engine 5 at 14:03:27 on 12/14/23: Engine_5_2023_12_14_14_03_27.mp3 "
       "Engine_5_2023_12_14_14_03_27.amr Engine_5_2023_12_14_14_03_27.wav"},
      {"[d]/[d] [t][t]", "E", paths, "E/E 14:03:27 on 12/14/2314:03:27 on 12/14/23"},
      // "[t]" comes last, so a description holding it shows the time too.
      {"[d]", "Unit [t]", paths, "Unit 14:03:27 on 12/14/23"},
      {"[x] [D] [d [t ] [mp4]", "Engine 5", paths, "[x] [D] [d [t ] [mp4]"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(fill_text(test.text_template, test.description, test.files, time), test.body)
        << test.text_template;
  }
}

// A subject never holds file names, so [mp3], [amr] and [wav] stay literal, while a [t] inside the
// description is still filled.
TEST(Templates, SubjectTakesOnlyTheDescriptionAndTheTime) {
  const ScopedTimeZone eastern;
  const double time = local_moment(2023, 12, 14, 14, 3, 27, 0.6);
  EXPECT_EQ(fill_subject("[d] Page Received at [t]", "Engine 5", time),
            "Engine 5 Page Received at 14:03:27 on 12/14/23");
  EXPECT_EQ(fill_subject("[d] [mp3] [amr] [wav]", "Engine 5", time), "Engine 5 [mp3] [amr] [wav]");
  EXPECT_EQ(fill_subject("[d]", "Unit [t]", time), "Unit 14:03:27 on 12/14/23");
}

// The logger starts at a fixed time; open_at empties the console first, so each check reads only
// one call's log lines.
class ExclusionWindow : public ::testing::Test {
 protected:
  ScopedTimeZone eastern;
  test_support::TempDir logs;
  std::ostringstream console;
  Logger log{console, logs.path(), 1714600000.0};

  bool open_at(const std::string& from, const std::string& to, double now) {
    console.str("");
    return exclusion_window_open(from, to, now, log);
  }
};

// When from is later than to, the window wraps past midnight. Both bounds are closed: 22:00:00
// exactly is outside and 22:00:00.5 inside. Equal bounds never open. A third field is ignored, and
// blanks around the numbers are accepted.
TEST_F(ExclusionWindow, IsOpenStrictlyBetweenItsBoundsOnTheDayOfNow) {
  struct Case {
    std::string from, to;
    int hour, minute, second;
    double fraction;
    bool open;
  };
  const std::vector<Case> cases = {
      {"22:00", "06:00", 23, 30, 0, 0, true},
      {"22:00", "06:00", 5, 59, 59, 0, true},
      {"22:00", "06:00", 6, 0, 0, 0, false},
      {"22:00", "06:00", 12, 0, 0, 0, false},
      {"22:00", "06:00", 22, 0, 0, 0, false},
      {"22:00", "06:00", 22, 0, 0, 0.5, true},
      {"22:00", "06:00", 0, 0, 0, 0, true},
      {"07:30", "17:00", 12, 0, 0, 0, true},
      {"07:30", "17:00", 17, 0, 0, 0, false},
      {"07:30", "17:00", 16, 59, 59, 0.999, true},
      {"07:30", "17:00", 7, 30, 0, 0, false},
      {"07:30", "17:00", 7, 29, 59, 0.5, false},
      {"07:30", "17:00", 22, 0, 0, 0, false},
      {"00:00", "00:00", 12, 0, 0, 0, false},
      {"12:00", "12:00", 12, 0, 0, 0.5, false},
      {"12:00", "12:00", 3, 0, 0, 0, false},
      {"07:30:45", "17:00", 7, 30, 30, 0, true},  // a third field is not read
      {" 7 : 30 ", "17:00", 12, 0, 0, 0, true},
  };
  for (const auto& test : cases) {
    // Every case falls on 1 May 2024, so both bounds are placed on that local date.
    const double now = local_moment(2024, 5, 1, test.hour, test.minute, test.second, test.fraction);
    EXPECT_EQ(open_at(test.from, test.to, now), test.open)
        << test.from << "-" << test.to << " at " << test.hour << ":" << test.minute << ":"
        << test.second << "+" << test.fraction;
  }
}

// The call logs three lines: from, to and now, each as a local date and time. Both bounds take
// now's date, even the 06:00 end of a window that wraps midnight. A fractional second is printed
// with six digits only when now has one.
TEST_F(ExclusionWindow, LogsBothBoundsAndNowAsLocalDateAndTime) {
  // Summer time in Eastern: 23:30:00.5 local is 03:30 UTC the next day.
  EXPECT_TRUE(open_at("22:00", "06:00", local_moment(2024, 5, 1, 23, 30, 0, 0.5)));
  EXPECT_EQ(console.str(),
            "2024-05-01 22:00:00\n2024-05-01 06:00:00\n2024-05-01 23:30:00.500000\n");
  // A January date with no fraction; a one-digit hour such as "7:05" is read as 07:05.
  EXPECT_FALSE(open_at("7:05", "9:00", local_moment(2024, 1, 2, 3, 4, 5)));
  EXPECT_EQ(console.str(), "2024-01-02 07:05:00\n2024-01-02 09:00:00\n2024-01-02 03:04:05\n");
}

// An unreadable bound makes the window closed, so nobody is excluded. The log names the setting
// and its raw value. Cases cover: a missing minute field, letters, hours 24 and 25, minute 60, a
// negative hour, trailing junk, an empty value, exponent notation and a blank inside a number.
TEST_F(ExclusionWindow, UnreadableBoundExcludesNobodyAndLogsTheFailure) {
  // Each of these, read leniently, would give a window holding noon.
  const double noon = local_moment(2024, 5, 1, 12, 0, 0);
  struct Case {
    std::string from, to, named;  // `named`: the setting the failure names
  };
  const std::vector<Case> cases = {
      {"7", "23:59", "exclude_from '7'"},
      {"ab:cd", "23:59", "exclude_from 'ab:cd'"},
      {"24:00", "23:59", "exclude_from '24:00'"},
      {"25:00", "23:59", "exclude_from '25:00'"},
      {"07:60", "23:59", "exclude_from '07:60'"},
      {"-1:00", "23:59", "exclude_from '-1:00'"},
      {"7:3x", "23:59", "exclude_from '7:3x'"},
      {"", "23:59", "exclude_from ''"},
      {"07:00", "23", "exclude_to '23'"},
      {"07:00", "23:", "exclude_to '23:'"},
      {"07:00", "1e1:00", "exclude_to '1e1:00'"},
      {"07:00", "2 3:00", "exclude_to '2 3:00'"},
  };
  for (const auto& test : cases) {
    EXPECT_FALSE(open_at(test.from, test.to, noon)) << test.from << " " << test.to;
    EXPECT_NE(console.str().find("korvane::SettingsError\n" + test.named + " is not a time of day"),
              std::string::npos)
        << console.str();
    // No date line is logged, so the failure comes before either bound is printed.
    EXPECT_EQ(console.str().find("2024-05-01"), std::string::npos) << console.str();
  }
}

// Outside the window the list is returned as given, with a comma added unless it is empty or
// already ends in one. Inside the window, items are split on commas, trimmed, emptied items
// dropped, and the rest rejoined with bare commas. Whole addresses are compared, letter case is
// ignored for B and b but not for Ä and ä, and items without "@" are never removed.
TEST(Recipients, ListIsFilteredOnlyInsideTheWindow) {
  struct Case {
    std::string list;
    bool window_open;
    std::string exclude, result;
  };
  const std::vector<Case> cases = {
      {"", false, "", ""},
      {"", true, "a@x.org", ""},
      {"a@x.org", false, "", "a@x.org,"},
      {"a@x.org,", false, "", "a@x.org,"},
      {"a@x.org, b@x.org", false, "b@x.org", "a@x.org, b@x.org,"},
      {"a@x.org, b@x.org", true, "", "a@x.org,b@x.org"},
      {" a@x.org , ,b@x.org,, ", true, "", "a@x.org,b@x.org"},
      {"a@x.org,b@x.org,c@x.org", true, "b@x.org", "a@x.org,c@x.org"},
      {"a@x.org, b@x.org, c@x.org", true, " c@x.org ,  a@x.org", "b@x.org"},
      {"a@x.org,b@x.org", true, "a@x.org,b@x.org", ""},
      // Items without "@" are ignored even when they match an item.
      {"pager,b@x.org", true, "pager", "pager,b@x.org"},
      // Whole addresses are compared: one that ends or starts like an
      // excluded one stays, whatever blanks stand around either.
      {"bigchief@e5.test, night@e5.test , deputy@e5.test", true, "chief@e5.test, night@e5.test",
       "bigchief@e5.test,deputy@e5.test"},
      {"ab@x.org, b@x.org", true, "b@x.org", "ab@x.org"},
      {"b@x.org.uk,b@x.org", true, "b@x.org", "b@x.org.uk"},
      {"b@x.org ,c@x.org", true, "b@x.org", "c@x.org"},
      {"B@X.org,c@x.org", true, " b@x.ORG ", "c@x.org"},
      {"ÄB@x.org,äb@x.org", true, "äb@x.org", "ÄB@x.org"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(filter_recipients(test.list, test.window_open, test.exclude), test.result)
        << "'" << test.list << "' open=" << test.window_open << " exclude='" << test.exclude << "'";
  }
}

// Addresses 3, 13, …, 93 are excluded: ten removed and ninety kept in their order.
TEST(Recipients, HundredNonAsciiAddressesKeepTheirOrder) {
  std::string list, exclude, expected;
  for (int i = 0; i < 100; ++i) {
    const std::string address = "Empfänger" + std::to_string(i) + "@feuerwehr-münchen.de";
    list += (i ? ", " : "") + address;
    if (i % 10 == 3) {
      exclude += " " + address + ",";
    } else {
      expected += (expected.empty() ? "" : ",") + address;
    }
  }
  // The exclude list has a leading blank before each address and a trailing comma, and every
  // address still matches.
  EXPECT_EQ(filter_recipients(list, true, exclude), expected);
  // With the window closed the list comes back whole, with only a trailing comma added.
  EXPECT_EQ(filter_recipients(list, false, exclude), list + ",");
}

}  // namespace
}  // namespace korvane
