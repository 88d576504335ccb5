// Tone templates: the frequency a page of a tone set is expected to have in
// each 0.2-s slot, A tone slots, gap slots and B tone slots (or the long
// tone's slots), built once per load. How a heard history is compared with
// them is the detection's (detect/matching.hpp).
#pragma once

#include <cstddef>
#include <vector>

namespace korvane {

struct ToneSet;

inline constexpr double SLOT_SECONDS = 0.2;
inline constexpr double GAP_SLOT = 0.001;  // accepts any tone above 100.001 Hz, or silence
// A template is compared with as many of the newest heard slots, so the
// frequency history keeps the longest one.
inline constexpr std::size_t SHORTEST_TEMPLATE_SLOTS = 1;
inline constexpr std::size_t LONGEST_TEMPLATE_SLOTS = 40;

// Slots covered by `seconds`: the quotient by 0.2 rounded half to even;
// a negative duration covers none.
std::size_t slots(double seconds);

// The template of one tone set. Fails with Failure, naming the tone set,
// when it would not have the shortest to the longest slots: a longer one
// could never be compared with the history.
std::vector<double> tone_template(const ToneSet& set);

}  // namespace korvane
