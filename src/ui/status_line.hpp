// Status lines: short texts for the operator ("Engine 5 Text Group Email Sent
// at ...") that the GUI pages show as they arrive. Senders call
// write_status_line and never learn whether a page is open.
#pragma once

#include <string_view>

namespace korvane {

// Hands `text` to every connected GUI page. Until the GUI server attaches
// its pages this delivers nowhere; callers need not change when it does.
void write_status_line(std::string_view text);

}  // namespace korvane
