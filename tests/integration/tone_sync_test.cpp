// The service tone sync over HTTPS against the paging-service stand-in:
// the service's pager groups become tones.cfg and are loaded; an answer the
// sync cannot use is logged with its details, leaves tones.cfg byte for byte
// and the reload still runs on the tone file that is there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "alert/alert_list.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "notify/paging_service.hpp"
#include "support.hpp"
#include "tones/tone_sync.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

// Passed as the key of the sync itself; the endpoint's client_key is a separate value.
constexpr const char* API_KEY = "customer-api-key";
// Each test starts from this file. The failure cases check that it stays byte for byte and that
// its single set loads as "Tone9 Local".
const std::string LOCAL_TONES = "[Tone9]\ndescription = Local\natone = 600\nbtone = 800\n";

// One pager group with every field the service sends. Tests vary the id, name and type, or erase a
// field. The null record_delay lets the first test check that null fields are not written.
json pager_group(const std::string& id, const std::string& name, const std::string& type) {
  return json{{"_id", id}, {"subscriberId", "sub-7"}, {"name", name}, {"type", type}, {"tone_tolerance", 0.02},
              {"gaplength", 0}, {"ignore_after", 60}, {"record_delay", nullptr}, {"record_seconds", 10},
              {"release_time", 2}, {"playback_during_record", 1.0}, {"post_email_command", ""},
              {"alert_command", ""}, {"atone", 853.2}, {"btone", 1472.9}, {"atonelength", 1.0},
              {"btonelength", 3}, {"longtone", 1200}, {"longtonelength", 4.5}, {"createDate", "2026-11-02"}};
}

// Builds the answer body: the group list plus the polling setting under "data". A non-number
// polling_seconds, such as "abc", makes the interval check fail.
json answer_with(const json& groups, const json& polling_seconds = 3600) {
  return json{{"data",
               {{"getMutualPagerGroupsList", groups},
                {"getKVNSetting", {{"keySetting", "pollingSeconds"}, {"keyValue", polling_seconds}}}}}};
}

class ServiceToneSyncTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch_, so tones.cfg always begins as LOCAL_TONES.
  void SetUp() override { write_file(tones_file(), LOCAL_TONES); }

  // One sync against a stand-in that answers `status` and `body`, with
  // update_interval 60 minutes.
  void sync_answered(int status, const std::string& body) {
    const auto script = scratch_.path() / "script.json";
    write_file(script, json::array({{{"status", status}, {"body", body}}}).dump());
    const auto& certificates = test_certificates();
    // The server lives only for this call. Its request events are copied into requests_ before its
    // destructor stops it.
    ServerProcess service("service_server.py", {"--cert", certificates.server_certificate.string(), "--key",
                                                certificates.server_key.string(), "--script", script.string()});
    sync_with("https://localhost:" + std::to_string(service.port()) + "/kvn");
    requests_ = service.events("request");
  }

  void sync_with(const std::string& url) {
    // Designated initializers; fields not named keep their defaults.
    const ServiceEndpoint endpoint{.url = url, .client_key = "client-key", .timeout_seconds = 5};
    // run_query goes through the real HTTPS client with the fixture's logger. The interval is
    // fixed at 60 minutes, and each adopted interval is recorded in adopted_.
    reload_.sync = ToneSync{
        .run_query = [this, endpoint](const std::string& query,
                                      const std::string& key) { return run_query(endpoint, log_, query, key); },
        .update_interval = [] { return 60.0; },
        .adopt_update_interval = [this](double minutes) { adopted_.push_back(minutes); },
    };
    sync_and_reload_tones(reload_, API_KEY);
  }

  std::vector<std::string> loaded_tone_sets() const {
    std::vector<std::string> names;
    // Each entry is the set name, a space, then its description, in load order.
    for (const auto& set : tables_.current()->tone_sets()) names.push_back(set.name + " " + set.Description);
    return names;
  }

  std::filesystem::path tones_file() const { return scratch_.path() / "tones.cfg"; }
  std::string console() const { return console_.str(); }

  TempDir scratch_;
  ScopedEnvironment trust_{"KORVANE_CA_FILE", test_certificates().ca.string()};
  std::ostringstream console_;
  // Members initialize in declaration order, so console_ and scratch_ must come before log_, and
  // tables_ and log_ before reload_. The lambda reports pending alerts, and alerts_ stays empty
  // here.
  Logger log_{console_, scratch_.path(), now_seconds()};
  ToneTables tables_;
  AlertList alerts_;
  ToneReload reload_{tables_, [this] { return !alerts_.empty(); }, log_, tones_file(), 120, 0.01};
  std::vector<double> adopted_;
  std::vector<json> requests_;
};

TEST_F(ServiceToneSyncTest, MixedGroupTypesBecomeSectionsInTheServicesOrderAndAreLoaded) {
  // Sections are numbered per kind in the service's order. "ab tone" groups become Tone1 and
  // Tone2, and the others become Longtone1 and Longtone2; "AB Tone" lands with the long tones, as
  // the expectation below shows.
  const json groups = json::array({pager_group("grp-1", "Engine 5: Station", "ab tone"),
                                   pager_group("grp-2", "Siren", "long tone"),
                                   pager_group("grp-3", "Rescue 2 – Süd", "ab tone"),
                                   pager_group("grp-4", "Medic", "AB Tone")});
  // 300 polling seconds are adopted as 300 / 60 = 5 minutes.
  sync_answered(200, answer_with(groups, 300).dump());

  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(json::parse(requests_[0].at("body").get<std::string>()).at("query"), TONE_SYNC_QUERY);
  EXPECT_THAT(adopted_, ElementsAre(5));
  EXPECT_THAT(console(), HasSubstr("succesfully updated tone info from OzL"));
  // The colon in the first name comes back as an underscore, while the dash and umlaut pass
  // through unchanged.
  EXPECT_THAT(loaded_tone_sets(), ElementsAre("Tone1 Engine 5_ Station", "Longtone1 Siren", "Tone2 Rescue 2 – Süd",
                                              "Longtone2 Medic"));
  const std::string written = read_file(tones_file());
  // Sections are written in the service's order, not grouped by kind.
  EXPECT_LT(written.find("[Tone1]"), written.find("[Longtone1]"));
  EXPECT_LT(written.find("[Longtone1]"), written.find("[Tone2]"));
  EXPECT_LT(written.find("[Tone2]"), written.find("[Longtone2]"));
  // 1.0 keeps its decimal point when written, and the null record_delay leaves no line at all.
  EXPECT_THAT(written, HasSubstr("playback_during_record = 1.0\n"));
  EXPECT_THAT(written, HasSubstr("atonelength = 1.0\n"));
  EXPECT_THAT(written, Not(HasSubstr("record_delay")));
}

TEST_F(ServiceToneSyncTest, AnswersItCannotUseLeaveTheToneFileAndTheLocalSetsLoad) {
  json without_btone = pager_group("grp-1", "Engine 5", "ab tone");
  without_btone.erase("btone");
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string logged_answer;  // the line logged after the error message
    std::string details;
  };
  const std::string no_data = R"({"errors":[{"message":"not allowed"}]})";
  const std::string bad_interval = answer_with(json::array(), "abc").dump();
  const std::string missing_btone = answer_with(json::array({without_btone})).dump();
  const std::string line_break = answer_with(json::array({pager_group("grp-1", "Engine\n5", "ab tone")})).dump();
  const std::string percent = answer_with(json::array({pager_group("grp-1", "Engine 100%", "ab tone")})).dump();
  // For the 500 status, the answer logged after the error line is "0" rather than the body.
  const std::vector<Case> cases = {
      {"no data", 200, no_data, no_data, "the answer has no data"},
      {"keyValue abc", 200, bad_interval, bad_interval, "keyValue \"abc\" is not a positive number"},
      {"group without btone", 200, missing_btone, missing_btone, "has no btone"},
      {"line break in the name", 200, line_break, line_break, "line break in name"},
      {"percent in the name", 200, percent, percent, "%"},
      {"error status", 500, "{}", "0", "has no data"},
  };
  for (const auto& c : cases) {
    // The fixture is shared across cases, so each case also proves the tone file is still
    // LOCAL_TONES after every earlier case.
    console_.str("");
    sync_answered(c.status, c.body);
    const std::vector<std::string> lines = lines_of(console());
    const auto error = std::find(lines.begin(), lines.end(), "error while updating tone info from OzL");
    ASSERT_NE(error, lines.end()) << c.name << "\n" << console();
    // The answer, then the details: the exception's type, message and origin.
    ASSERT_GE(lines.end() - error, 5) << c.name;
    EXPECT_EQ(json::parse(error[1]), json::parse(c.logged_answer)) << c.name;
    EXPECT_THAT(error[3], HasSubstr(c.details)) << c.name;
    EXPECT_EQ(read_file(tones_file()), LOCAL_TONES) << c.name;
    EXPECT_THAT(loaded_tone_sets(), ElementsAre("Tone9 Local")) << c.name;
  }
  // Across all failing cases no interval was adopted; adopting happens only after a usable answer.
  EXPECT_TRUE(adopted_.empty());
}

TEST_F(ServiceToneSyncTest, AnUnreachableServiceLogsTheFailureAndTheLocalSetsLoad) {
  // Nothing listens on closed_port(), so the connection is refused before any TLS handshake.
  sync_with("https://localhost:" + std::to_string(closed_port()) + "/kvn");
  EXPECT_THAT(console(), HasSubstr("error while updating tone info from OzL"));
  EXPECT_EQ(read_file(tones_file()), LOCAL_TONES);
  EXPECT_THAT(loaded_tone_sets(), ElementsAre("Tone9 Local"));
}

}  // namespace
}  // namespace korvane
