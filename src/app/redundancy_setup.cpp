/*
 * Wires the program's redundancy hooks from the settings read out of redundant.cfg.
 * set_up_redundancy stores those settings in the program and builds one tracking store from them.
 * It can clear the tracking files, then installs two closures on program.redundancy: one filters
 * an alert group through the duplicate check, and one appends a tracking line. Both closures share
 * the store through a shared_ptr and hold the program by reference, so the program must outlive
 * them. instances_check builds a liveness schedule and hands back a closure that keeps it alive
 * between calls.
 */
#include "app/redundancy_setup.hpp"

#include <memory>

#include "app/program.hpp"
#include "core/clock.hpp"
#include "core/tasks.hpp"
#include "detect/matching.hpp"
#include "redundancy/liveness.hpp"
#include "redundancy/tone_tracking.hpp"

namespace korvane {

namespace {

constexpr const char* REDUNDANCY_FILE = "redundant.cfg";

// Keeps the group's order, so position i here is entry i of the group; duplicate_check answers
// with these positions.
std::vector<TrackedPage> tracked_pages(const AlertGroup& group) {
  std::vector<TrackedPage> pages;
  for (const AlertEntry& entry : group) pages.push_back({entry.toneset, entry.description, entry.alert_time});
  return pages;
}

// ignore_after answers -1.0 when no loaded tone set has the name. wait is the clock's wait_sec as
// it stands.
DuplicateCheckCalls duplicate_check_calls(Program& program) {
  return DuplicateCheckCalls{
      .ignore_after =
          [&program](const std::string& toneset) {
            const std::optional<ToneSet> set = tone_set_named(program.tones, toneset);
            return set ? set->ignore_after : -1.0;
          },
      .rearm =
          [&program](const std::string& toneset, double delay_seconds) {
            // No delay left is the whole 0, as an unset ignore_after gives.
            const RearmDelay delay = delay_seconds > 0 ? RearmDelay{delay_seconds} : RearmDelay{0LL};
            // rearm returns at once and the reset runs on its own task. toneset and delay are
            // captured by value because the lambda's arguments end with the call.
            spawn(program.log, [&program, toneset, delay] {
              reset_tones(program.tones, program.arming, program.log, delay, toneset);
            });
          },
      .wait = wait_sec,
  };
}

// Only the positions duplicate_check keeps are dispatched, in the order it gives them. For a group
// of three with kept {0, 2}, the first and third entries go on.
AlertGroup checked_group(Program& program, const TrackingStore* store, const AlertGroup& own, double alert_time) {
  const std::vector<std::size_t> kept = duplicate_check(program.redundancy_settings, store, tracked_pages(own),
                                                        alert_time, printed(own), duplicate_check_calls(program),
                                                        program.log);
  AlertGroup to_dispatch;
  for (const std::size_t position : kept) to_dispatch.push_back(own[position]);
  return to_dispatch;
}

}  // namespace

void set_up_redundancy(Program& program, bool clear_tracking_files) {
  // Dereferences program.vault, so the credential key must already be open, as with_program's
  // read_config does before run.
  const RedundancyReading reading = read_redundancy_settings(REDUNDANCY_FILE, *program.vault, program.log);
  program.redundancy_settings = reading.settings;
  const RedundancySettings& settings = program.redundancy_settings;
  // This single store is shared by both closures below; their shared_ptr copies keep it alive
  // after this function returns.
  const std::shared_ptr<const TrackingStore> store = tracking_store(settings);
  // Clearing needs both the caller's request and the reading's permission.
  if (clear_tracking_files && reading.clearing_allowed) clear_tone_tracking(store.get(), program.log);
  program.redundancy.redundant = settings.redundant;
  program.redundancy.redundant_delay = settings.redundant_delay;
  program.redundancy.redundant_instance_alias = settings.redundant_instance_alias;
  program.redundancy.duplicate_check = [&program, store](const AlertGroup& own, double alert_time) {
    return checked_group(program, store.get(), own, alert_time);
  };
  program.redundancy.append_tracking_line = [&program, store](const AlertEntry& entry, double alert_time) {
    append_tracking_line(program.redundancy_settings, store.get(),
                         {entry.toneset, entry.description, entry.alert_time}, alert_time, program.log);
  };
}

std::function<void()> instances_check(Program& program) {
  // Held by shared_ptr so the schedule's state survives from one call of the returned closure to
  // the next.
  auto schedule = std::make_shared<LivenessSchedule>(program.redundancy_settings);
  // A disabled schedule gives an empty std::function, which the caller must test before calling.
  if (!schedule->enabled()) return {};
  return [&program, schedule] {
    schedule->start_if_due(
        now_seconds(), [&program](std::function<void()> task) { spawn(program.log, std::move(task)); },
        [&program] {
          redundant_KVN_check(LivenessContext{
              .redundancy = program.redundancy_settings, .settings = program.settings, .log = program.log});
        });
  };
}

}  // namespace korvane
