// The result pair of the e-mail sender and the FTP upload: status 1 with a
// success text, or status 0 with the failure's details and what was tried.
#pragma once

#include <string>

namespace korvane {

struct SendResult {
  int status = 0;
  std::string text;
};

}  // namespace korvane
