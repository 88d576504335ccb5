// The alert task's side of primary and backup: who checks the tone tracking
// file before a dispatch, who records a dispatched page, and the role line
// each writes before its e-mails.
#include "alert/alert_redundancy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using ::testing::HasSubstr;

// A fixed epoch time with a fractional part lets the checks compare the exact times handed to the
// callbacks.
constexpr double T = 1702559007.25;

// Traces four cases. With redundancy on, at delay 0 or 30, dispatch_list calls duplicate_check
// once with T and dispatches what it returns, here one entry. track_dispatched then records that
// entry's description. With redundancy off, neither callback runs and both entries are left to
// dispatch.
TEST(AlertRedundancy, EveryInstanceWithRedundancyChecksAndTracksItsPages) {
  const AlertGroup group{{"Tone1", "Engine 5", T, {}}, {"Tone2", "Rescue 2", T + 4, {}}};
  struct Case {
    bool redundant;
    long long delay;
    bool checked;
  };
  for (const Case c : {Case{true, 0, true}, Case{true, 30, true}, Case{false, 0, false}, Case{false, 30, false}}) {
    SCOPED_TRACE(std::to_string(c.redundant) + " " + std::to_string(c.delay));
    std::vector<double> checks;
    std::vector<std::string> tracked;
    AlertRedundancy redundancy;
    redundancy.redundant = c.redundant;
    redundancy.redundant_delay = c.delay;
    redundancy.duplicate_check = [&](const AlertGroup& own, double alert_time) {
      checks.push_back(alert_time);
      return AlertGroup{own.back()};  // another instance sent the first page
    };
    redundancy.append_tracking_line = [&](const AlertEntry& entry, double) { tracked.push_back(entry.description); };
    const AlertGroup left = dispatch_list(redundancy, group, T);
    EXPECT_EQ(left.size(), c.checked ? 1u : 2u);
    EXPECT_EQ(checks, c.checked ? std::vector<double>{T} : std::vector<double>{});
    track_dispatched(redundancy, group.back(), T);
    EXPECT_EQ(tracked, c.checked ? std::vector<std::string>{"Rescue 2"} : std::vector<std::string>{});
  }
}

// With redundancy and no delay the instance logs itself as primary and leaves the body unchanged.
// A nonzero redundant_delay makes it a backup: it logs that and appends a line with its alias and
// delay. Without redundancy neither the body nor the console changes.
TEST(AlertRedundancy, RoleLineSaysWhoSendsAndBackupsSignTheBody) {
  test_support::TempDir logs;
  std::ostringstream console;
  Logger log(console, logs.path(), T);
  AlertRedundancy redundancy;
  redundancy.redundant = true;
  redundancy.redundant_instance_alias = "Station 7 backup";
  EXPECT_EQ(with_role_line(redundancy, log, "Listen"), "Listen");
  EXPECT_THAT(console.str(), HasSubstr("I am primary, checked remote file, attempting to send emails at "));

  // The console is emptied so that each check sees only the next call's output.
  console.str("");
  redundancy.redundant_delay = 30;
  EXPECT_EQ(with_role_line(redundancy, log, "Listen"), "Listen\nSent from Station 7 backup Korvane with delay = 30");
  EXPECT_THAT(console.str(), HasSubstr("sending from backup with delay = 30 at "));

  console.str("");
  redundancy.redundant = false;
  EXPECT_EQ(with_role_line(redundancy, log, "Listen"), "Listen");
  EXPECT_EQ(console.str(), "");
}

}  // namespace
}  // namespace korvane
