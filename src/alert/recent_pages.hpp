// The pages this station received since it started, newest first, as the
// status page lists them: at most RECENT_PAGES_KEPT, the oldest dropped.
// Each page is one entry of an alert group, so a page that another task
// took over keeps a row of its own: it gets notices of its own and may fail
// on its own. Its state follows the alert pipeline:
//
//   recording   from its alert task's registration until its dispatch
//   sending     its dispatch runs, or a notice it started is still under way
//   sent        every notice it sent was accepted by its server
//   queued      none failed, but at least one waits in the outbox
//   failed      a notice could not be sent and was not queued, or its task
//               failed before the dispatch
//   left to another instance
//               the duplicate check found it sent by another instance
//   recorded    dispatched without a single notice to send
//
// Notices are the page's e-mails, its service audio alert and its group's
// upload; each reports when it ends, whenever that is. Kept in memory only,
// under one lock held for a copy or one change.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alert/alert_list.hpp"
#include "notify/send_result.hpp"

namespace korvane {

inline constexpr std::size_t RECENT_PAGES_KEPT = 20;

enum class PageState { recording, sending, sent, queued, failed, left_to_another_instance, recorded };

// "recording", "sending", "sent", "queued", "failed", "left to another instance", "recorded".
std::string_view page_state_text(PageState state);

struct RecentPage {
  std::string toneset;      // section name
  std::string description;  // the tone set's Description
  double alert_time = 0;    // seconds since the epoch, when the page was on the air
  PageState state = PageState::recording;
};

class RecentPages {
 public:
  // A page's alert task has registered it.
  void received(const AlertEntry& page);
  // Its dispatch starts; notices may start before (the before-record e-mail).
  void dispatching(const AlertEntry& page);
  // One of its notices started, and later ended; `started` must come first.
  void notice_started(const AlertEntry& page);
  void notice_ended(const AlertEntry& page, SendStatus outcome);
  // Its dispatch has ended: no further notice of it starts.
  void dispatched(const AlertEntry& page);
  // The duplicate check left it to another instance.
  void left_to_another_instance(const AlertEntry& page);
  // Its task ended without dispatching it.
  void failed(const AlertEntry& page);

  std::vector<RecentPage> newest_first() const;

 private:
  struct Tracked {
    RecentPage page;
    int notices_under_way = 0;
    bool any_notice = false;
    SendStatus worst = SendStatus::sent;
    bool dispatch_ended = false;
    bool final = false;  // failed or left before a dispatch: nothing changes it
  };

  // Runs `step` on the page's row under the lock.
  void change(const AlertEntry& page, const std::function<void(Tracked&)>& step);
  void end_as(const AlertEntry& page, PageState state);
  static void settle(Tracked& tracked);

  mutable std::mutex lock_;
  std::deque<Tracked> pages_;  // newest first
};

// One notice of the pages of `pages` (an e-mail, a service audio alert, an
// upload): under way from its making until end() tells how it went.
class PageNotice {
 public:
  PageNotice(RecentPages& recent, AlertGroup pages);
  void end(SendStatus outcome) const;

 private:
  RecentPages& recent_;
  AlertGroup pages_;
};

// Runs `send` through `start_task` as a notice of `pages`; `send` returns its
// send status. A task that cannot be started is a failed notice.
template <class StartTask, class Send>
void start_page_notice(RecentPages& recent, AlertGroup pages, const StartTask& start_task, Send send) {
  const PageNotice notice(recent, std::move(pages));
  try {
    start_task([notice, send = std::move(send)] { notice.end(send()); });
  } catch (...) {
    notice.end(SendStatus::failed);
    throw;
  }
}

}  // namespace korvane
