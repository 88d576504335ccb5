#include "ui/status_line.hpp"

namespace korvane {

// No page is connected yet: the GUI server hooks its pages in here.
void write_status_line(std::string_view) {}

}  // namespace korvane
