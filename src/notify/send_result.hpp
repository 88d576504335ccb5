// The result pair of the e-mail sender and the FTP upload: status 1 with a
// success text, or status 0 with the failure's details and what was tried.
// A caller that hands a failed notice to the outbox reports status 2: not
// sent yet, but kept and retried until delivered or expired.
#pragma once

#include <string>

namespace korvane {

inline constexpr int SEND_FAILED = 0;
inline constexpr int SEND_DONE = 1;
inline constexpr int SEND_QUEUED = 2;

struct SendResult {
  int status = SEND_FAILED;
  std::string text;

  // Sent, or queued in the outbox: either way nobody else needs to send it.
  bool handed_over() const { return status == SEND_DONE || status == SEND_QUEUED; }
};

}  // namespace korvane
