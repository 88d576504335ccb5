// The kinds of input alarm: raised by the detection loop's health watch,
// counted by the metrics, named in log lines and mail subjects.
#pragma once

#include <array>
#include <cstddef>

namespace korvane {

enum class InputAlarm { silent, stuck, clipping, input_lost };
inline constexpr std::array<const char*, 4> INPUT_ALARM_NAMES = {"silent", "stuck", "clipping", "input_lost"};

inline const char* alarm_name(InputAlarm alarm) { return INPUT_ALARM_NAMES[static_cast<std::size_t>(alarm)]; }

}  // namespace korvane
