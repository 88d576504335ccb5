/*
 * Tests RecentPages, the bounded newest-first list of pages together with the state each one
 * shows. The state is updated by received, dispatching, dispatched, failed and
 * left_to_another_instance calls. It is also updated by PageNotice objects, whose end reports a
 * notice's status. A page is identified by its tone set and alert time only. Parameterized courses
 * check the state that each sequence of calls leaves, and a threaded test checks that concurrent
 * updates are all kept.
 */
#include "alert/recent_pages.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "notify/send_result.hpp"

namespace korvane {
namespace {

// Builds an entry with no prealert; the description defaults so that most tests differ only in
// tone set and time.
AlertEntry page(const std::string& toneset, double alert_time, const std::string& description = "Engine 5") {
  return AlertEntry{toneset, description, alert_time, {}};
}

std::vector<std::string> descriptions(const RecentPages& recent) {
  std::vector<std::string> shown;
  for (const RecentPage& listed : recent.newest_first()) shown.push_back(listed.description);
  return shown;
}

// Finds the row by the same key the list uses, tone set and alert time. If none is found, the test
// fails and `recording` is returned only so the caller can go on.
PageState state_of(const RecentPages& recent, const AlertEntry& entry) {
  for (const RecentPage& listed : recent.newest_first()) {
    if (listed.toneset == entry.toneset && listed.alert_time == entry.alert_time) return listed.state;
  }
  ADD_FAILURE() << entry.toneset << " is not listed";
  return PageState::recording;
}

TEST(RecentPages, KeepsTheLastTwentyNewestFirst) {
  RecentPages recent;
  // Pages 1 to 23 arrive with times 1 to 23, and only RECENT_PAGES_KEPT stay. The newest is Page
  // 23 and the oldest kept is Page 4, so Tone1 to Tone3 were dropped.
  for (int n = 1; n <= 23; ++n) recent.received(page("Tone" + std::to_string(n), n, "Page " + std::to_string(n)));

  const std::vector<std::string> shown = descriptions(recent);
  ASSERT_EQ(shown.size(), RECENT_PAGES_KEPT);
  EXPECT_EQ(shown.front(), "Page 23");
  EXPECT_EQ(shown.back(), "Page 4");
  // A page dropped as too old is no longer changed, nor brought back.
  recent.failed(page("Tone1", 1));
  // Tone2 was dropped too; updating it leaves the list identical rather than re-adding a row.
  recent.dispatched(page("Tone2", 2));
  EXPECT_EQ(descriptions(recent), shown);
}

TEST(RecentPages, APageIsItsToneSetAndTimeSoCopiesInSeveralGroupsAreOneRow) {
  RecentPages recent;
  const AlertEntry first = page("Tone1", 100);
  const AlertEntry same_set_later = page("Tone1", 160);
  const AlertEntry other_set_same_time = page("Tone2", 100, "County Siren");
  recent.received(first);
  recent.received(same_set_later);
  recent.received(other_set_same_time);

  // Only the row matching both tone set and time fails; the same tone set at 160 and another tone
  // set at 100 keep recording.
  recent.failed(page("Tone1", 100));  // a copy of the entry, as another group holds it
  EXPECT_EQ(state_of(recent, first), PageState::failed);
  EXPECT_EQ(state_of(recent, same_set_later), PageState::recording);
  EXPECT_EQ(state_of(recent, other_set_same_time), PageState::recording);
}

// What becomes of a page: the steps its pipeline takes, then the state shown.
struct Course {
  // Name of the course, also used for the generated test name.
  const char* what;
  // Calls made on the list after the page was received.
  std::function<void(RecentPages&, const AlertEntry&)> steps;
  // State the page is expected to show afterwards.
  PageState shown;
};

// Shown by name in the test list, not as bytes.
void PrintTo(const Course& course, std::ostream* out) { *out << course.what; }

// Opens a notice for the entry and ends it at once with the given status.
void notice(RecentPages& recent, const AlertEntry& entry, SendStatus status) {
  PageNotice(recent, {entry}).end(status);
}

class PageCourses : public ::testing::TestWithParam<Course> {};

TEST_P(PageCourses, EndInTheStateAnOperatorShouldSee) {
  RecentPages recent;
  const AlertEntry entry = page("Tone1", 100);
  recent.received(entry);
  GetParam().steps(recent, entry);
  // The states are compared through page_state_text.
  EXPECT_EQ(page_state_text(state_of(recent, entry)), page_state_text(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PageCourses,
    ::testing::Values(
        Course{"only registered", [](RecentPages&, const AlertEntry&) {}, PageState::recording},
        Course{"its before-record e-mail went while it records",
               [](RecentPages& r, const AlertEntry& e) { notice(r, e, SendStatus::sent); }, PageState::recording},
        Course{"dispatch under way",
               [](RecentPages& r, const AlertEntry& e) {
                 // Dispatching has begun but dispatched was never called, so a sent notice still
                 // leaves the page sending.
                 r.dispatching(e);
                 notice(r, e, SendStatus::sent);
               },
               PageState::sending},
        Course{"every notice accepted",
               [](RecentPages& r, const AlertEntry& e) {
                 // Every notice was sent and the dispatch ended, so the page shows sent.
                 r.dispatching(e);
                 notice(r, e, SendStatus::sent);
                 notice(r, e, SendStatus::sent);
                 r.dispatched(e);
               },
               PageState::sent},
        Course{"one notice waits in the outbox",
               [](RecentPages& r, const AlertEntry& e) {
                 // One queued notice outweighs a sent one, so the page shows queued.
                 r.dispatching(e);
                 notice(r, e, SendStatus::queued);
                 notice(r, e, SendStatus::sent);
                 r.dispatched(e);
               },
               PageState::queued},
        Course{"the before-record e-mail failed, the rest went",
               [](RecentPages& r, const AlertEntry& e) {
                 // A failure reported before dispatching began still decides the final state,
                 // despite the later sent notice.
                 notice(r, e, SendStatus::failed);
                 r.dispatching(e);
                 notice(r, e, SendStatus::sent);
                 r.dispatched(e);
               },
               PageState::failed},
        Course{"a notice still under way after the dispatch",
               [](RecentPages& r, const AlertEntry& e) {
                 // This notice is opened but never ended, so the page stays sending even after
                 // dispatched.
                 const PageNotice upload(r, {e});
                 r.dispatching(e);
                 r.dispatched(e);
               },
               PageState::sending},
        Course{"a late notice fails after the dispatch ended",
               [](RecentPages& r, const AlertEntry& e) {
                 const PageNotice audio_alert(r, {e});
                 r.dispatching(e);
                 notice(r, e, SendStatus::sent);
                 r.dispatched(e);
                 // A notice that ends after dispatched still changes the state, here to failed.
                 audio_alert.end(SendStatus::failed);
               },
               PageState::failed},
        Course{"nothing to send",
               [](RecentPages& r, const AlertEntry& e) {
                 // A dispatch with no notices at all shows recorded.
                 r.dispatching(e);
                 r.dispatched(e);
               },
               PageState::recorded},
        Course{"its task failed, its e-mail ending later",
               [](RecentPages& r, const AlertEntry& e) {
                 const PageNotice before_record(r, {e});
                 // Once the page has failed, a notice ending as sent afterwards does not change
                 // the state.
                 r.failed(e);
                 before_record.end(SendStatus::sent);
               },
               PageState::failed},
        Course{"the duplicate check left it to another instance",
               [](RecentPages& r, const AlertEntry& e) { r.left_to_another_instance(e); },
               PageState::left_to_another_instance}),
    [](const ::testing::TestParamInfo<Course>& course) {
      // Test names take the course text with every non-alphanumeric character replaced by an
      // underscore, since gtest allows only letters, digits and underscores in them.
      std::string name;
      for (const char c : std::string(course.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Alert tasks register and dispatch their pages and notices end in tasks of
// their own, all at once; no update is lost and the list stays bounded.
TEST(RecentPages, TasksUpdatingAtOnceLoseNothing) {
  RecentPages recent;
  constexpr int TASKS = 8;
  // 8 tasks times 2 pages is 16, below the list's limit, so no page is dropped and the final count
  // is exact.
  constexpr int PAGES_EACH = 2;  // 16 pages: all still listed
  std::vector<std::thread> tasks;
  for (int task = 0; task < TASKS; ++task) {
    tasks.emplace_back([&recent, task] {
      for (int n = 0; n < PAGES_EACH; ++n) {
        // The tone set carries the task number and the time carries n, so every page in every task
        // is distinct.
        const AlertEntry entry = page("Tone" + std::to_string(task), n);
        recent.received(entry);
        recent.dispatching(entry);
        std::vector<std::thread> notices;
        for (int k = 0; k < 5; ++k) {
          // Each notice is copied into its own thread and ended there, so ends arrive concurrently
          // with the other tasks' updates.
          const PageNotice sent(recent, {entry});
          notices.emplace_back([sent] { sent.end(SendStatus::sent); });
        }
        // This notice stays open until after dispatched, so its late end decides the page's final
        // state: queued for even tasks, sent for odd ones.
        const PageNotice queued(recent, {entry});
        for (std::thread& t : notices) t.join();
        recent.dispatched(entry);
        queued.end(task % 2 == 0 ? SendStatus::queued : SendStatus::sent);
        (void)recent.newest_first();
      }
    });
  }
  for (std::thread& t : tasks) t.join();

  const std::vector<RecentPage> listed = recent.newest_first();
  // All 16 pages must be listed, none lost or duplicated under concurrent updates.
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(TASKS * PAGES_EACH));
  for (const RecentPage& shown : listed) {
    // substr(4) strips "Tone" to recover the task number that chose the expected state.
    const int task = std::stoi(shown.toneset.substr(4));
    EXPECT_EQ(page_state_text(shown.state), page_state_text(task % 2 == 0 ? PageState::queued : PageState::sent))
        << shown.toneset << " at " << shown.alert_time;
  }
}

}  // namespace
}  // namespace korvane
