#include "alert/alert_list.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(AlertList, WithdrawRemovesOnlyTheFirstEqualGroup) {
  AlertList alerts;
  const AlertGroup first{{"Tone1", "Engine 1", 10.5, std::nullopt}};
  const AlertGroup other_prealert{{"Tone1", "Engine 1", 10.5, std::string("0")}};
  alerts.register_group(first);
  alerts.register_group(first);
  alerts.withdraw(other_prealert);
  alerts.withdraw(first);
  EXPECT_FALSE(alerts.empty());
  alerts.withdraw(first);
  EXPECT_TRUE(alerts.empty());
  alerts.withdraw(first);
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
}  // namespace korvane
