// One file fetched over HTTP(S) into memory: the remote tone file that
// counties hand out. Small by nature, so a body beyond a limit is refused
// rather than allowed to fill memory.
#pragma once

#include <cstddef>
#include <string>

namespace korvane {

struct HttpFetch {
  std::string url = {};
  std::string proxy = {};  // used for http URLs only; empty: none
  long timeout_seconds = 5;  // on connecting and on every wait for data
  // For the whole transfer: a server that drips its answer holds nobody
  // longer.
  long deadline_seconds = 30;
  std::size_t max_bytes = 1 << 20;
};

// The body of a GET. Fails with CurlError on no connection, a time-out, the
// deadline, an error status, or a body longer than `max_bytes` (the message
// says so).
std::string fetch_file(const HttpFetch& request);

}  // namespace korvane
