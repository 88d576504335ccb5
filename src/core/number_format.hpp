// Numbers as the program writes them into logs and files: the shortest
// decimal text that reads back to the same double, always with a fraction
// ("2205.0", "1000.3170731707318", "1e+16").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

std::string format_real(double value);

// A decimal number as another program or machine wrote it: an optional
// sign, digits with an optional fraction or exponent, blanks around it
// allowed. "inf", "nan", other text and values beyond a double give none.
std::optional<double> read_decimal(std::string_view text);
// The same for whole numbers: no fraction or exponent; none beyond long long.
std::optional<long long> read_whole(std::string_view text);

}  // namespace korvane
