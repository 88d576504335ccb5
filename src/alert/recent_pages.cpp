/*
 * Keeps the recent pages' rows in a deque under one mutex and moves each row's state as the alert
 * pipeline reports on it. Every report finds its row through change() and applies one small step
 * to it; the notice count, the worst outcome and the dispatch flag feed settle(), which works out
 * the shown state once the dispatch has ended. PageNotice ties one notice to every page of a
 * group: making it starts a notice for each page, and end() ends each with the same outcome.
 */
#include "alert/recent_pages.hpp"

#include <algorithm>

namespace korvane {

std::string_view page_state_text(PageState state) {
  switch (state) {
    case PageState::recording: return "recording";
    case PageState::sending: return "sending";
    case PageState::sent: return "sent";
    case PageState::queued: return "queued";
    case PageState::failed: return "failed";
    case PageState::left_to_another_instance: return "left to another instance";
    case PageState::recorded: return "recorded";
  }
  // Reached only for a value outside the enum's listed members.
  return "recording";
}

void RecentPages::received(const AlertEntry& page) {
  std::lock_guard hold(lock_);
  pages_.push_front(Tracked{.page = {page.toneset, page.description, page.alert_time, PageState::recording}});
  // New rows go to the front, so dropping from the back removes the oldest once more than
  // RECENT_PAGES_KEPT are held.
  if (pages_.size() > RECENT_PAGES_KEPT) pages_.pop_back();
}

void RecentPages::dispatching(const AlertEntry& page) {
  change(page, [](Tracked& tracked) {
    // A row already failed or left to another instance keeps that state.
    if (!tracked.final) tracked.page.state = PageState::sending;
  });
}

void RecentPages::notice_started(const AlertEntry& page) {
  change(page, [](Tracked& tracked) {
    // any_notice lets settle() tell a page whose notices have all ended from one that never had
    // any, which shows as recorded.
    ++tracked.notices_under_way;
    tracked.any_notice = true;
    settle(tracked);
  });
}

void RecentPages::notice_ended(const AlertEntry& page, SendStatus outcome) {
  change(page, [outcome](Tracked& tracked) {
    --tracked.notices_under_way;
    // Keeps the lowest SendStatus value seen, starting from sent.
    tracked.worst = std::min(tracked.worst, outcome);
    settle(tracked);
  });
}

void RecentPages::dispatched(const AlertEntry& page) {
  change(page, [](Tracked& tracked) {
    tracked.dispatch_ended = true;
    settle(tracked);
  });
}

void RecentPages::left_to_another_instance(const AlertEntry& page) {
  end_as(page, PageState::left_to_another_instance);
}

void RecentPages::failed(const AlertEntry& page) { end_as(page, PageState::failed); }

void RecentPages::end_as(const AlertEntry& page, PageState state) {
  change(page, [state](Tracked& tracked) {
    tracked.final = true;
    tracked.page.state = state;
  });
}

std::vector<RecentPage> RecentPages::newest_first() const {
  std::lock_guard hold(lock_);
  std::vector<RecentPage> copy;
  copy.reserve(pages_.size());
  for (const Tracked& tracked : pages_) copy.push_back(tracked.page);
  return copy;
}

// A page is its tone set and its time on the air: copies of one entry in
// several groups are the same page. One dropped as too old (or never seen)
// is left alone.
void RecentPages::change(const AlertEntry& page, const std::function<void(Tracked&)>& step) {
  std::lock_guard hold(lock_);
  const auto found = std::find_if(pages_.begin(), pages_.end(), [&](const Tracked& tracked) {
    return tracked.page.toneset == page.toneset && tracked.page.alert_time == page.alert_time;
  });
  if (found != pages_.end()) step(*found);
}

// Before its dispatch has ended a page keeps the state it has; after it, it
// is sending while a notice is under way, then the worst outcome.
void RecentPages::settle(Tracked& tracked) {
  // For example, a page whose dispatch ends while one notice is still under way shows sending;
  // when that notice ends, settle() runs again and the row takes the worst outcome.
  if (tracked.final || !tracked.dispatch_ended) return;
  if (tracked.notices_under_way > 0) {
    tracked.page.state = PageState::sending;
  } else if (!tracked.any_notice) {
    tracked.page.state = PageState::recorded;
  } else {
    switch (tracked.worst) {
      case SendStatus::failed: tracked.page.state = PageState::failed; break;
      case SendStatus::queued: tracked.page.state = PageState::queued; break;
      case SendStatus::sent: tracked.page.state = PageState::sent; break;
    }
  }
}

PageNotice::PageNotice(RecentPages& recent, AlertGroup pages) : recent_(recent), pages_(std::move(pages)) {
  // Each end() lowers the count once per page, so a notice that is never ended keeps its rows at
  // sending.
  for (const AlertEntry& page : pages_) recent_.notice_started(page);
}

void PageNotice::end(SendStatus outcome) const {
  for (const AlertEntry& page : pages_) recent_.notice_ended(page, outcome);
}

}  // namespace korvane
