/*
 * Tests ClientConnections, which counts each address's open connections keyed by the connection
 * pointer and admits a new one only below the limit. The first refusal in a run yields a log line
 * and later refusals stay silent. Releasing a key that was never admitted changes nothing.
 */
#include "ui/client_connections.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr const char* FLOODER = "192.0.2.66";
constexpr const char* OPERATOR = "192.0.2.7";

TEST(ClientConnections, AnAddressHoldsUpToItsLimitAndGetsPlacesBackAsItsConnectionsClose) {
  // The limit for each address is 3.
  ClientConnections connections(3);
  std::array<int, 6> keys{};
  std::vector<bool> admitted;
  std::vector<std::string> lines;
  // Each array element has its own address, so the six keys are six distinct connections.
  for (const int& key : keys) {
    const auto decision = connections.admit(&key, FLOODER);
    admitted.push_back(decision.admitted);
    if (decision.log_line) lines.push_back(*decision.log_line);
  }
  EXPECT_EQ(admitted, (std::vector<bool>{true, true, true, false, false, false}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "refusing new connections from 192.0.2.66: it holds 3 already, the most one address may"}));
  EXPECT_TRUE(connections.admit(&keys[5], OPERATOR).admitted) << "another address is not held up";

  connections.release(&keys[3]);  // refused, never counted
  EXPECT_EQ(connections.held_by(FLOODER), 3u);
  connections.release(&keys[0]);
  EXPECT_EQ(connections.held_by(FLOODER), 2u);
  EXPECT_TRUE(connections.admit(&keys[4], FLOODER).admitted);
  // A key already held is admitted again without being counted twice.
  EXPECT_TRUE(connections.admit(&keys[4], FLOODER).admitted) << "a second request on a kept connection";
  EXPECT_EQ(connections.held_by(FLOODER), 3u);
  // keys[0] was released, so it counts as new and is refused at 3 held.
  const auto again = connections.admit(&keys[0], FLOODER);
  EXPECT_FALSE(again.admitted);
  EXPECT_TRUE(again.log_line) << "a new run of refusals after an admission is told again";

  // Releases every key, including refused ones and OPERATOR's keys[5], and both counts must end at
  // zero.
  for (const int& key : keys) connections.release(&key);
  EXPECT_EQ(connections.held_by(FLOODER), 0u);
  EXPECT_EQ(connections.held_by(OPERATOR), 0u);
}

}  // namespace
}  // namespace korvane
