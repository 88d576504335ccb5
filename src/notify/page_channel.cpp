/*
 * Runs a page notice through one channel with the shared retry rule: each round asks the channel
 * for one attempt, logs it under the channel's name, and either returns sent or pauses before the
 * next round.
 */
#include "notify/page_channel.hpp"

#include "core/log.hpp"
#include "core/tasks.hpp"
#include "notify/mail_header.hpp"

namespace korvane {

SendResult send_page_event(PageChannel& channel, const PageEvent& event, Logger& log, std::span<const double> waits) {
  const std::string what = std::string(event_name(event.kind)) + " notice of \"" + printable(event.description) + "\"";
  // One attempt more than there are pauses: the default {5, 5} gives three attempts, an empty span
  // gives one, and the break before the pause means no wait follows the last failure.
  const std::size_t attempts = waits.size() + 1;
  for (std::size_t attempt = 1;; ++attempt) {
    const ChannelAttempt outcome = channel.attempt(event);
    if (outcome.accepted) {
      log.line(channel.name() + ": " + what + " accepted, " + printable(outcome.detail));
      return {SendStatus::sent, channel.name() + " accepted the " + what};
    }
    log.line(channel.name() + ": attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + " at the " +
             what + " failed: " + printable(outcome.detail));
    if (attempt == attempts) break;
    pause_for(waits[attempt - 1]);
  }
  return {SendStatus::failed,
          channel.name() + " did not take the " + what + " after " + std::to_string(attempts) + " attempts"};
}

}  // namespace korvane
