/*
 * Keeps one prealert answer in a State shared by every copy of a PrealertAnswer, so an answer
 * given through any copy is seen by all. A mutex guards the answered flag and the id; arrive()
 * sets them once and wakes waiters, and wait() sleeps until then or the due time. An empty state_
 * stands for an answer settled without an id.
 */
#include "alert/prealert_answer.hpp"

#include <condition_variable>
#include <mutex>

namespace korvane {

struct PrealertAnswer::State {
  explicit State(Clock::time_point due_by) : due(due_by) {}

  const Clock::time_point due;
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  bool answered = false;
  Id id;
};

// Due is now and answered is already true, so wait() returns at once and arrive() changes nothing.
PrealertAnswer::PrealertAnswer(std::string id) : state_(std::make_shared<State>(Clock::now())) {
  state_->answered = true;
  state_->id = std::move(id);
}

PrealertAnswer PrealertAnswer::awaited(Clock::time_point due) {
  PrealertAnswer answer;
  answer.state_ = std::make_shared<State>(due);
  return answer;
}

void PrealertAnswer::arrive(Id id) const {
  if (!state_) return;
  {
    std::lock_guard hold(state_->lock);
    if (state_->answered) return;
    state_->answered = true;
    state_->id = std::move(id);
  }
  state_->arrived.notify_all();
}

PrealertAnswer::Id PrealertAnswer::id() const {
  if (!state_) return std::nullopt;
  std::lock_guard hold(state_->lock);
  return state_->id;
}

bool PrealertAnswer::wait() const {
  if (!state_) return true;
  std::unique_lock hold(state_->lock);
  return state_->arrived.wait_until(hold, state_->due, [&] { return state_->answered; });
}

std::optional<PrealertAnswer::Id> PrealertAnswer::settled() const {
  // No state means settled without an id, so the outer optional holds an empty Id.
  if (!state_) return Id{};
  std::lock_guard hold(state_->lock);
  if (!state_->answered) return std::nullopt;
  return state_->id;
}

bool PrealertAnswer::operator==(const PrealertAnswer& other) const {
  if (state_ == other.state_) return true;
  const std::optional<Id> mine = settled();
  const std::optional<Id> theirs = other.settled();
  // Two distinct pending answers are unequal, and so are a pending one and a settled one.
  return mine && theirs && *mine == *theirs;
}

}  // namespace korvane
