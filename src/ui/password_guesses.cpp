/*
 * Tracks wrong GUI passwords per address. The first FREE_FAILURES in a burst cost nothing; after
 * that each failure sets a wait that doubles from 1 s, capped at LONGEST_WAIT_SECONDS. A gap
 * longer than BURST_GAP_SECONDS starts a fresh burst, and succeeded forgets the address. The table
 * holds at most MOST_ADDRESSES entries.
 */
#include "ui/password_guesses.hpp"

#include <algorithm>
#include <cmath>

namespace korvane {

double PasswordGuesses::wait_left(std::string_view address, double now) const {
  const auto found = records_.find(address);
  // An address never seen, or forgotten after a success or an eviction, waits 0.
  if (found == records_.end()) return 0;
  return std::max(0.0, found->second.wait_until - now);
}

std::optional<std::string> PasswordGuesses::failed(std::string_view address, double now) {
  auto found = records_.find(address);
  if (found == records_.end()) {
    make_room(now);
    found = records_.emplace(std::string(address), Record{}).first;
  }
  Record& record = found->second;
  // A failure more than BURST_GAP_SECONDS after the last one clears the count, the wait and told.
  if (now - record.last_failure > BURST_GAP_SECONDS) record = Record{};
  record.last_failure = now;
  if (++record.failures <= FREE_FAILURES) return std::nullopt;
  // The first failure past FREE_FAILURES waits 2^0 = 1 s, the next 2 s, then 4 s.
  const double wait = std::min(std::exp2(record.failures - FREE_FAILURES - 1), LONGEST_WAIT_SECONDS);
  record.wait_until = now + wait;
  // The message comes once per burst; later failures only lengthen the wait.
  if (record.told) return std::nullopt;
  record.told = true;
  return std::to_string(record.failures) + " wrong GUI passwords in a row from " + std::string(address) +
         ": its requests now wait, from 1 s up to " + std::to_string(static_cast<int>(LONGEST_WAIT_SECONDS)) +
         " s after each further wrong one, until the right password is given";
}

void PasswordGuesses::succeeded(std::string_view address) {
  const auto found = records_.find(address);
  if (found != records_.end()) records_.erase(found);
}

void PasswordGuesses::make_room(double now) {
  // Drops addresses whose wait is over and whose burst is quiet. If the table is still full, it
  // evicts the oldest last failures until one slot is free.
  if (records_.size() < MOST_ADDRESSES) return;
  std::erase_if(records_, [now](const auto& entry) {
    return entry.second.wait_until <= now && now - entry.second.last_failure > BURST_GAP_SECONDS;
  });
  while (records_.size() >= MOST_ADDRESSES) {
    const auto quietest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
      return a.second.last_failure < b.second.last_failure;
    });
    records_.erase(quietest);
  }
}

}  // namespace korvane
