/*
 * Counts the connections each client address holds in the GUI server. admit ties a connection key
 * to its address and raises that address's count, release undoes both, and held_by reads the
 * count. One mutex guards both maps, so each call sees and leaves them consistent with each other.
 */
#include "ui/client_connections.hpp"

#include <utility>

namespace korvane {

ClientConnections::Decision ClientConnections::admit(const void* key, std::string_view address) {
  const std::lock_guard hold(lock_);
  // A key already in address_of_ was counted at an earlier request on the same connection, so it
  // passes without raising held.
  if (address_of_.contains(key)) return {.admitted = true, .log_line = std::nullopt};
  auto found = clients_.find(address);
  if (found == clients_.end()) found = clients_.emplace(std::string(address), Client{}).first;
  Client& client = found->second;
  if (client.held >= most_per_client_) {
    Decision refused;
    // std::exchange logs only the first refusal of a run, and admitting the address again clears
    // told.
    if (!std::exchange(client.told, true)) {
      refused.log_line = "refusing new connections from " + std::string(address) + ": it holds " +
                         std::to_string(client.held) + " already, the most one address may";
    }
    return refused;
  }
  ++client.held;
  client.told = false;
  address_of_.emplace(key, std::string(address));
  return {.admitted = true, .log_line = std::nullopt};
}

void ClientConnections::release(const void* key) {
  const std::lock_guard hold(lock_);
  const auto counted = address_of_.find(key);
  if (counted == address_of_.end()) return;
  // Every key in address_of_ has its address in clients_ with held of at least 1, so this find
  // succeeds.
  const auto client = clients_.find(counted->second);
  // Erasing at zero keeps clients_ down to addresses that hold connections now.
  if (--client->second.held == 0) clients_.erase(client);
  address_of_.erase(counted);
}

std::size_t ClientConnections::held_by(std::string_view address) const {
  const std::lock_guard hold(lock_);
  const auto found = clients_.find(address);
  return found == clients_.end() ? 0 : found->second.held;
}

}  // namespace korvane
