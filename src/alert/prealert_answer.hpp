// The paging service's answer to a page's prealert, as the page's entries
// carry it. The prealert runs as a task of its own, so that a slow service
// delays neither the recording nor the before-record e-mail; its id arrives
// whenever the service answers, and every copy of the entry (the own group,
// the active alert list, an adopting task's group) sees it at once. Only the
// service audio alert waits for it, and never past the moment by which the
// prealert's own request must have ended.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class PrealertAnswer {
 public:
  // The service's id of the prealert (a PrealertId); none when the prealert
  // failed or was not sent.
  using Id = std::optional<std::string>;
  using Clock = std::chrono::steady_clock;

  // No prealert was sent: settled, without an id.
  PrealertAnswer() = default;
  PrealertAnswer(std::nullopt_t) {}
  // Settled from the start with a known id, so that an entry can be written
  // with its id as it is.
  PrealertAnswer(std::string id);

  // Still to come from the prealert task, through any copy, by `due`.
  static PrealertAnswer awaited(Clock::time_point due);

  // The first answer settles it for every copy; later ones change nothing,
  // nor does an answer to one that was settled from the start.
  void arrive(Id id) const;
  // The id once it has arrived; none before, and none when there is none.
  Id id() const;
  // Waits until the answer has arrived or is due; false when it is overdue.
  bool wait() const;

  // Copies of one answer are equal whether or not it has arrived, as are two
  // settled answers with the same id; a pending one equals no other.
  bool operator==(const PrealertAnswer& other) const;

 private:
  struct State;
  // Settled with this id, or still pending (none).
  std::optional<Id> settled() const;

  std::shared_ptr<State> state_;  // none: settled without an id
};

}  // namespace korvane
