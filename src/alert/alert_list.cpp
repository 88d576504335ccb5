#include "alert/alert_list.hpp"

#include <algorithm>

namespace korvane {

void AlertList::register_group(const AlertGroup& group) {
  std::lock_guard hold(lock_);
  groups_.push_back(group);
}

void AlertList::withdraw(const AlertGroup& group) {
  std::lock_guard hold(lock_);
  const auto listed = std::find(groups_.begin(), groups_.end(), group);
  if (listed != groups_.end()) groups_.erase(listed);
}

bool AlertList::empty() const {
  std::lock_guard hold(lock_);
  return groups_.empty();
}

}  // namespace korvane
