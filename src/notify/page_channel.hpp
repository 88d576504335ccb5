// A page channel: somewhere a page notice goes (a webhook, a push service,
// an MQTT broker). A channel makes one attempt and says how it went; the
// retries, their pauses and the outbox are the caller's, the same for
// every channel.
#pragma once

#include <array>
#include <span>
#include <string>

#include "notify/page_event.hpp"
#include "notify/send_result.hpp"

namespace korvane {

struct ChannelAttempt {
  bool accepted = false;
  std::string detail;  // for the log: what the server answered, or why it failed
};

class PageChannel {
 public:
  virtual ~PageChannel() = default;

  // The channel in the operator's words, with no secret in it: "webhook
  // https://hooks.example.org/…".
  virtual std::string name() const = 0;

  // One attempt at delivering `event`. Never throws.
  virtual ChannelAttempt attempt(const PageEvent& event) = 0;
};

class Logger;

// The pauses between a notice's attempts: three attempts, as an e-mail gets.
inline constexpr std::array<double, 2> CHANNEL_RETRY_WAITS = {5, 5};

// Attempts `event` on `channel` once and once after each of `waits`,
// logging every failed attempt; sent at the first accepted one, failed
// after the last.
SendResult send_page_event(PageChannel& channel, const PageEvent& event, Logger& log,
                           std::span<const double> waits = CHANNEL_RETRY_WAITS);

}  // namespace korvane
