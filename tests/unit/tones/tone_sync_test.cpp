/*
 * Tests that turn the service's JSON answer into a tones settings file, read the polling interval
 * from that answer, and run one sync followed by a tone reload. `group` and `answer_with` build
 * answers in the shape the conversion expects. The ToneSyncConfig tests call
 * `tone_config_from_answer` and `polling_minutes` directly. The ToneSyncRun fixture wires a
 * ToneSync with a scripted query, a fixed 60-minute interval and a recorder of adopted intervals
 * into a ToneReload over a temporary tones.cfg seeded with one local set, so each test can see
 * whether the file was replaced.
 */
#include "tones/tone_sync.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "alert/alert_list.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "temp_dir.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

using nlohmann::json;

// Carries every key the conversion reads, with values in mixed JSON forms (1, 3.0, 2, true, null,
// empty string) so the written text shows each form as given. Tests erase keys or pick a name to
// make a record unusable.
json group(const std::string& name, const std::string& type) {
  return json{{"_id", "id-" + name}, {"subscriberId", "sub-7"}, {"name", name}, {"type", type},
              {"tone_tolerance", 0.02}, {"gaplength", 0}, {"ignore_after", 60}, {"record_delay", nullptr},
              {"record_seconds", 1.0}, {"release_time", 2}, {"playback_during_record", true},
              {"post_email_command", ""}, {"alert_command", "notify [d]"}, {"atone", 853.2}, {"btone", 1472.9},
              {"atonelength", 1}, {"btonelength", 3.0}, {"longtone", 1000}, {"longtonelength", 4.5},
              {"createDate", "2026-01-01"}};
}

// The default of 3600 seconds is 60 minutes, the same as the fixture's update_interval, so by
// default nothing is adopted.
json answer_with(const json& groups, const json& seconds = 3600) {
  return json{{"data",
               {{"getMutualPagerGroupsList", groups}, {"getKVNSetting", {{"keySetting", "pollingSeconds"}, {"keyValue", seconds}}}}}};
}

// Each kind is numbered separately in the service's order. Only the exact type "ab tone" gives a
// Tone section; "AB Tone" is numbered as a long tone, here Longtone2.
TEST(ToneSyncConfig, SectionsKeepTheServicesOrderWithKeysAndValueFormsAsWritten) {
  const SettingsFile config = tone_config_from_answer(answer_with(
      json::array({group("Engine 5: Station", "ab tone"), group("Siren", "long tone"), group("Rescue 2", "ab tone"),
                   group("Medic", "AB Tone")})));
  EXPECT_EQ(config.sections(), (std::vector<std::string>{"Tone1", "Longtone1", "Tone2", "Longtone2"}));
  const std::string text = config.to_text();
  // Cuts the text at the next header, so tone1 keeps the blank line that ends its section.
  const std::string tone1 = text.substr(0, text.find("[Longtone1]"));
  // This fixes the key order, that numbers keep their written form (1 stays 1, 3.0 stays 3.0),
  // that true becomes True, that an empty string leaves an empty value, and that a Tone section
  // has no longtone keys.
  EXPECT_EQ(tone1,
            "[Tone1]\natone = 853.2\natonelength = 1\nbtone = 1472.9\nbtonelength = 3.0\ngaplength = 0\n"
            "description = Engine 5: Station\nozl_tone_id = id-Engine 5: Station\nozl_subscriber_id = sub-7\n"
            "tone_tolerance = 0.02\nrelease_time = 2\nrecord_seconds = 1.0\nplayback_during_record = True\n"
            "ignore_after = 60\npost_email_command = \nalert_command = notify [d]\n\n");
  // A null value is left out, so the tone set takes its default.
  EXPECT_EQ(text.find("record_delay"), std::string::npos);
  EXPECT_EQ(config.find_text("Longtone2", "longtonelength"), "4.5");
  // A long-tone section carries only its own tone keys, so there is no atone.
  EXPECT_FALSE(config.find_text("Longtone1", "atone").has_value());
}

TEST(ToneSyncConfig, AnswersItCannotUseFailWithTheReason) {
  json without_btone = group("Engine 5", "ab tone");
  without_btone.erase("btone");
  json without_longtone = group("Siren", "long tone");
  without_longtone.erase("longtone");
  // The reason is a fragment that must appear in the exception's message.
  struct Case {
    json answer;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {json{{"errors", json::array()}}, "the answer has no data"},
      {json{{"data", json::object()}}, "has no getMutualPagerGroupsList"},
      {answer_with(json::array({without_btone})), "has no btone"},
      {answer_with(json::array({without_longtone})), "has no longtone"},
      {answer_with(json::array({group("Engine\n5", "ab tone")})), "line break in name"},
      {answer_with(json::array({group("50% off", "ab tone")})), "%"},
  };
  for (const auto& c : cases) {
    try {
      tone_config_from_answer(c.answer);
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << "accepted " << c.answer.dump();
    } catch (const std::exception& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.reason), std::string::npos) << refused.what();
    }
  }
}

// The seconds value may be a number or a numeric string and is divided by 60 (300 gives 5, "600"
// gives 10). Non-numeric, zero, negative, out-of-range, null and array values throw Failure, and
// so does an answer with no setting at all.
TEST(ToneSyncConfig, PollingIntervalInMinutes) {
  EXPECT_EQ(polling_minutes(answer_with(json::array(), 300)), 5);
  EXPECT_EQ(polling_minutes(answer_with(json::array(), "600")), 10);
  for (const json& unusable : {json("abc"), json(0), json(-300), json("1e999"), json(nullptr), json::array()}) {
    EXPECT_THROW(polling_minutes(answer_with(json::array(), unusable)), Failure) << unusable.dump();
  }
  EXPECT_THROW(polling_minutes(json{{"data", json::object()}}), Failure);
}

class ToneSyncRun : public ::testing::Test {
 protected:
  // Seeds tones.cfg with LOCAL so a test can tell whether the sync rewrote it.
  void SetUp() override { test_support::write_file(dir / "tones.cfg", LOCAL); }

  // One sync answered by `answer` (or failing when none), update_interval 60.
  void sync(const std::optional<json>& answer) {
    // The answer is captured by value because the lambda runs inside sync_and_reload_tones after
    // this call's argument is gone. Each query is recorded as "key: query", and a missing answer
    // stands for a failed connection.
    reload.sync = ToneSync{
        .run_query =
            [&, answer](const std::string& query, const std::string& key) {
              queries.push_back(key + ": " + query);
              if (!answer) throw std::runtime_error("could not connect");
              return *answer;
            },
        .update_interval = [] { return 60.0; },
        .adopt_update_interval = [&](double minutes) { adopted.push_back(minutes); },
    };
    sync_and_reload_tones(reload, "api-key");
  }

  // Names come from the snapshot in force, so they show what the reload actually loaded.
  std::vector<std::string> tone_sets() const {
    std::vector<std::string> names;
    for (const auto& set : tables.current()->tone_sets()) names.push_back(set.name);
    return names;
  }

  const std::string LOCAL = "[Tone9]\ndescription = Local\natone = 600\nbtone = 800\n";
  test_support::TempDir dir;
  std::ostringstream console;
  Logger log{console, dir.path(), now_seconds()};
  ToneTables tables;
  AlertList alerts;
  ToneReload reload{tables, [this] { return !alerts.empty(); }, log, dir / "tones.cfg", 120, 0.01};
  std::vector<std::string> queries;
  std::vector<double> adopted;
};

// 300 seconds becomes 5 minutes, which differs from the current 60, so it is adopted. The
// service's one group replaces Tone9 as Tone1 in the file.
TEST_F(ToneSyncRun, TheServicesGroupsBecomeTheToneFileAndAreLoaded) {
  sync(answer_with(json::array({group("Engine 5", "ab tone")}), 300));
  EXPECT_EQ(queries, std::vector<std::string>{"api-key: " + std::string(TONE_SYNC_QUERY)});
  EXPECT_EQ(adopted, std::vector<double>{5});
  EXPECT_EQ(tone_sets(), std::vector<std::string>{"Tone1"});
  EXPECT_NE(test_support::read_file(dir / "tones.cfg").find("description = Engine 5"), std::string::npos);
  EXPECT_NE(console.str().find("succesfully updated tone info from OzL"), std::string::npos);
}

// In every case the file stays LOCAL, Tone9 is still loaded by the reload that follows, and no
// interval is adopted. Only the three failing answers log the error line, followed by the given
// detail.
TEST_F(ToneSyncRun, AnEmptyListOrAnUnusableAnswerLeavesTheToneFileAndStillReloads) {
  struct Case {
    const char* name;
    std::optional<json> answer;
    std::string logged;  // after the error message; empty: success
  };
  const std::vector<Case> cases = {
      {"empty list, interval unchanged", answer_with(json::array()), ""},
      {"no answer", std::nullopt, "could not connect"},
      {"error status", json(0), "\n0\n"},
      {"no data", json{{"errors", "denied"}}, R"({"errors":"denied"})"},
  };
  for (const auto& c : cases) {
    // The fixture's console and recorder persist across loop cases, so both are cleared first.
    console.str("");
    adopted.clear();
    sync(c.answer);
    EXPECT_EQ(test_support::read_file(dir / "tones.cfg"), LOCAL) << c.name;
    EXPECT_EQ(tone_sets(), std::vector<std::string>{"Tone9"}) << c.name;
    EXPECT_TRUE(adopted.empty()) << c.name;
    // Success or failure is read from the log alone, then matched against whether the case expects
    // a detail.
    const bool failed = console.str().find("error while updating tone info from OzL") != std::string::npos;
    EXPECT_EQ(failed, !c.logged.empty()) << c.name << "\n" << console.str();
    if (failed) {
      EXPECT_NE(console.str().find(c.logged), std::string::npos) << c.name << "\n" << console.str();
    }
  }
}

// run_query throws if it is called at all, so this proves an empty key skips the query. The
// console must also hold no sync message.
TEST_F(ToneSyncRun, WithoutAnApiKeyOnlyTheToneFileIsRead) {
  reload.sync.run_query = [&](const std::string&, const std::string&) -> json { throw std::logic_error("asked"); };
  sync_and_reload_tones(reload, "");
  EXPECT_EQ(tone_sets(), std::vector<std::string>{"Tone9"});
  EXPECT_EQ(console.str().find("OzL"), std::string::npos);
}

}  // namespace
}  // namespace korvane
