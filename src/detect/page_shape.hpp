// What a page looks like in the tones heard, for everyone who tells pages
// from other sound without the tone sets: the tone finder of `korvane
// tones` and the live watcher of unknown pages. A two-tone page is tone A,
// a short gap and a different tone B; a long-tone page one long tone.
#pragma once

#include <cmath>

namespace korvane {

// Longest silence between tone A and tone B of one page, s.
inline constexpr double LONGEST_GAP_SECONDS = 1.0;
// A lone tone at least this long is a long-tone page; a shorter one is a
// tone A whose tone B never came, s.
inline constexpr double SHORTEST_LONG_TONE_SECONDS = 2.0;
// Two tones within this fraction of each other are the same tone: the live
// matcher's default tolerance could not tell them apart.
inline constexpr double SAME_TONE = 0.02;

inline bool same_tone(double hz, double other_hz) { return std::abs(hz / other_hz - 1) < SAME_TONE; }

}  // namespace korvane
