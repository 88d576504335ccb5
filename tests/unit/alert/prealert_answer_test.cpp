/*
 * Tests PrealertAnswer, an answer that settles once and is seen through every copy of it. arrive
 * settles it with an id or with nullopt for a failure, and any later arrival is ignored. wait
 * returns true once the answer is settled and false when the due time passes first. Equality
 * treats pending answers by which page they belong to, and settled ones by their id.
 */
#include "alert/prealert_answer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/tasks.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Id = PrealertAnswer::Id;

// Due an hour ahead, so no wait in these tests times out before the answer arrives.
PrealertAnswer awaited_for_an_hour() { return PrealertAnswer::awaited(PrealertAnswer::Clock::now() + 1h); }

TEST(PrealertAnswer, TheFirstAnswerReachesEveryCopyAndLaterOnesChangeNothing) {
  const PrealertAnswer task_copy = awaited_for_an_hour();
  const PrealertAnswer listed_copy = task_copy;
  EXPECT_EQ(listed_copy.id(), std::nullopt) << "nothing has arrived yet";

  task_copy.arrive("pre-1");
  const PrealertAnswer copied_later = listed_copy;
  // copied_later is made after the arrival and sees the same id, and wait returns true at once for
  // each copy.
  for (const PrealertAnswer& copy : {task_copy, listed_copy, copied_later}) {
    EXPECT_EQ(copy.id(), Id("pre-1"));
    EXPECT_TRUE(copy.wait());
  }

  // Neither a second id given through another copy nor a later failure replaces the first answer
  // "pre-1".
  listed_copy.arrive("pre-2");
  task_copy.arrive(std::nullopt);
  EXPECT_EQ(task_copy.id(), Id("pre-1"));
  EXPECT_EQ(listed_copy.id(), Id("pre-1"));
}

TEST(PrealertAnswer, AFailedPrealertSettlesWithoutAnId) {
  const PrealertAnswer answer = awaited_for_an_hour();
  answer.arrive(std::nullopt);
  // A failure settles the answer, so wait returns true even though there is no id.
  EXPECT_TRUE(answer.wait()) << "a failure is an answer: nobody waits on";
  EXPECT_EQ(answer.id(), std::nullopt);
  answer.arrive("pre-late");
  EXPECT_EQ(answer.id(), std::nullopt);
}

TEST(PrealertAnswer, AnswersKnownFromTheStartAreSettledAndStaySo) {
  // Answers built already known (default, nullopt or an id) are settled from the start, and a
  // later arrive("other") leaves their id as it was.
  const std::pair<PrealertAnswer, Id> cases[] = {{PrealertAnswer(), std::nullopt},
                                                 {PrealertAnswer(std::nullopt), std::nullopt},
                                                 {PrealertAnswer("pre-9"), "pre-9"}};
  for (const auto& [answer, id] : cases) {
    EXPECT_TRUE(answer.wait());
    answer.arrive("other");
    EXPECT_EQ(answer.id(), id);
  }
}

TEST(PrealertAnswer, AWaitEndsWithTheAnswerThatArrivesMeanwhile) {
  const PrealertAnswer answer = awaited_for_an_hour();
  bool arrived_in_time = false;
  Id seen;
  // The thread waits on its own copy, so the arrival on the original must wake a wait held through
  // a copy.
  std::thread audio_alert([copy = answer, &arrived_in_time, &seen] {
    arrived_in_time = copy.wait();
    seen = copy.id();
  });
  pause_for(0.05);  // lets the other thread start waiting; correct either way
  answer.arrive("pre-3");
  audio_alert.join();
  EXPECT_TRUE(arrived_in_time);
  EXPECT_EQ(seen, Id("pre-3"));
}

TEST(PrealertAnswer, AnAnswerThatNeverComesIsOverdueOnceDue) {
  // One due time already past and one 20 ms ahead: with nothing arriving, wait returns false in
  // both cases and the id stays empty.
  for (const auto due : {PrealertAnswer::Clock::now() - 1s, PrealertAnswer::Clock::now() + 20ms}) {
    const PrealertAnswer answer = PrealertAnswer::awaited(due);
    EXPECT_FALSE(answer.wait());
    EXPECT_EQ(answer.id(), std::nullopt);
  }
}

// Entries are found in the active alert list by equality: a page's copies
// must stay equal to each other whenever its answer arrives, and the
// answers of two pages must not make them equal while either is pending.
TEST(PrealertAnswer, CopiesAreEqualBeforeAndAfterTheAnswerAndOnlySettledIdsCompareByValue) {
  const PrealertAnswer page = awaited_for_an_hour();
  const PrealertAnswer copy = page;
  const PrealertAnswer other_page = awaited_for_an_hour();
  // A pending answer equals only its own copies; another pending answer, or an answer with no
  // prealert, differs from it.
  EXPECT_EQ(page, copy);
  EXPECT_NE(page, other_page) << "two pending answers";
  EXPECT_NE(page, PrealertAnswer()) << "pending against none";
  page.arrive("pre-1");
  EXPECT_EQ(page, copy);
  // Once settled, the copies compare by id: equal to an answer built with "pre-1", unequal to
  // "pre-2", to no id, or to a still-pending answer.
  EXPECT_EQ(copy, PrealertAnswer("pre-1"));
  EXPECT_NE(copy, PrealertAnswer("pre-2"));
  EXPECT_NE(copy, PrealertAnswer());
  EXPECT_NE(copy, other_page);
  other_page.arrive(std::nullopt);
  // A failed answer equals one that never had a prealert, and so do default and nullopt answers.
  EXPECT_EQ(other_page, PrealertAnswer());
  EXPECT_EQ(PrealertAnswer(), PrealertAnswer(std::nullopt));
}

}  // namespace
}  // namespace korvane
