// Connections each client address holds in the GUI server at once. civetweb
// gives every connection a worker thread of a fixed pool for as long as it
// lasts (a page's bridge for as long as the page is open), so one client
// holding many could lock every other page out. A connection is counted
// from its first request until it closes; past the limit a client's new
// ones are refused until some of its own close. Pure logic: connections are
// opaque keys, addresses and decisions go in and out; thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class ClientConnections {
 public:
  explicit ClientConnections(std::size_t most_per_client) : most_per_client_(most_per_client) {}

  struct Decision {
    bool admitted = false;
    // The line to log when this refusal starts a run of refusals for its
    // address: told once until the address is admitted again.
    std::optional<std::string> log_line;
  };
  // The connection `key` from `address` asks to be served. A connection
  // already counted is admitted again without counting twice.
  Decision admit(const void* key, std::string_view address);
  // The connection `key` closed; nothing happens for one never admitted.
  void release(const void* key);
  std::size_t held_by(std::string_view address) const;

 private:
  struct Client {
    std::size_t held = 0;
    bool told = false;
  };

  const std::size_t most_per_client_;
  mutable std::mutex lock_;
  std::map<const void*, std::string> address_of_;
  std::map<std::string, Client, std::less<>> clients_;
};

}  // namespace korvane
