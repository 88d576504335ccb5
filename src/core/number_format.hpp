// Numbers as the program writes them into logs and files: the shortest
// decimal text that reads back to the same double, always with a fraction
// ("2205.0", "1000.3170731707318", "1e+16").
#pragma once

#include <string>

namespace korvane {

std::string format_real(double value);

}  // namespace korvane
