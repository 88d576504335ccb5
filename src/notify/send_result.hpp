// The result pair of the e-mail sender and the FTP upload: sent with a
// success text, or failed with the failure's details and what was tried.
// A caller that hands a failed notice to the outbox reports queued: not
// sent yet, but kept and retried until delivered or expired.
#pragma once

#include <string>

namespace korvane {

// How a notice went, from the worst down.
enum class SendStatus { failed, queued, sent };

struct SendResult {
  SendStatus status = SendStatus::failed;
  std::string text;

  // Sent, or queued in the outbox: either way nobody else needs to send it.
  bool handed_over() const { return status != SendStatus::failed; }
};

}  // namespace korvane
