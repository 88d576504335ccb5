// The match rule: the newest frequency history slots against the templates
// of one tone snapshot. Pure: the snapshot and the history are all it reads,
// so it holds no lock and any snapshot can be matched. Also the delayed
// re-arm of a tone set (reset_tones), which finds the tone set in the
// snapshot in force when its delay is over.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

class FrequencyHistory;
class Logger;
class ToneArming;
class ToneSnapshot;
class ToneTables;

// Whether a heard value fits one expected slot: within `tolerance` (a
// fraction) of it, or so far off that the slot is a gap taking anything.
// A 0 Hz slot, from a mistyped tone file, fits nothing.
bool slot_matches(double heard, double expected, double tolerance);

// The positions in `tones` of every tone set whose template the newest
// history slots fit, in file order, armed or not (tone_arming.hpp decides
// which of them start an alert). `matched` is cleared first and keeps its
// capacity, so a block without a match allocates nothing.
void match_templates(const ToneSnapshot& tones, const FrequencyHistory& history, std::vector<std::size_t>& matched);

// Seconds, printed as given: a whole 0 as "0", a real as "60.0" or "12.5".
using RearmDelay = std::variant<long long, double>;

// Pauses `delay` without any lock, then arms `toneset` again and prints
// "Adding {description} back to detection list after {delay} second delay".
// A tone set that a reload has removed meanwhile is left alone, silently,
// and so is one whose delay is longer than any run (LONGEST_WAIT_SECONDS).
void reset_tones(const ToneTables& tables, ToneArming& arming, Logger& log, RearmDelay delay,
                 const std::string& toneset);

}  // namespace korvane
