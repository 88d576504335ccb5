/*
 * Tests that awaited_prealert_id waits for a pending prealert answer and returns the id that
 * arrives. It returns nothing for a failed or absent prealert. When the answer is overdue it gives
 * up and writes one console line. The logger writes into a captured stream, so each test can check
 * exactly what was printed.
 */
#include "alert/dispatch.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/tasks.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// The service audio alert's id: the entry it was started with is a copy
// made at dispatch, before the prealert answered.
class AwaitedPrealertId : public ::testing::Test {
 protected:
  test_support::TempDir folder;
  std::ostringstream console;
  Logger log{console, folder.path(), now_seconds()};

  // The alert time is fixed and only the due time of the awaited answer varies between tests.
  static AlertEntry entry_due(PrealertAnswer::Clock::time_point due) {
    return {"Tone1", "Engine 5", 1702559007.6, PrealertAnswer::awaited(due)};
  }
};

TEST_F(AwaitedPrealertId, TheAudioAlertGetsTheIdThatArrivesAfterTheDispatch) {
  const AlertEntry own = entry_due(PrealertAnswer::Clock::now() + 1h);
  const AlertEntry dispatched = own;
  PrealertAnswer::Id id;
  // The waiting thread captures `dispatched` by value, so it holds a copy taken before any answer
  // arrived; the id given through `own` must still reach that copy.
  std::thread audio_alert([&, dispatched] { id = awaited_prealert_id(log, dispatched); });
  pause_for(0.05);  // lets the audio alert start waiting; correct either way
  own.prealert.arrive("pre-1");
  audio_alert.join();
  EXPECT_EQ(id, PrealertAnswer::Id("pre-1"));
  EXPECT_EQ(console.str(), "");
}

TEST_F(AwaitedPrealertId, AFailedPrealertGivesNoIdAndNoLine) {
  const AlertEntry entry = entry_due(PrealertAnswer::Clock::now() + 1h);
  entry.prealert.arrive(std::nullopt);
  EXPECT_EQ(awaited_prealert_id(log, entry), std::nullopt);
  // An entry built with no prealert at all (nullopt) also yields no id and prints nothing.
  EXPECT_EQ(awaited_prealert_id(log, AlertEntry{"Tone1", "Engine 5", 1702559007.6, std::nullopt}), std::nullopt);
  EXPECT_EQ(console.str(), "");
}

TEST_F(AwaitedPrealertId, AnOverdueAnswerIsNotWaitedForAndSaysSo) {
  // Nothing ever arrives, so the wait ends at the due time 20 ms ahead; the printed line names the
  // entry's description, "Engine 5".
  const AlertEntry entry = entry_due(PrealertAnswer::Clock::now() + 20ms);
  EXPECT_EQ(awaited_prealert_id(log, entry), std::nullopt);
  EXPECT_EQ(console.str(), "no answer to the prealert of Engine 5 in time - the audio alert goes without its id\n");
}

}  // namespace
}  // namespace korvane
