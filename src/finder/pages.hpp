// What the steady tones of one recording make up: two-tone pages (tone A,
// an optional gap, tone B), long-tone pages, and pages cut short. Tones that
// alternate between two frequencies (a warble) make no page. Pure: takes the
// tones found (tone_finder.hpp) and decides nothing about tone files.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "detect/page_shape.hpp"
#include "finder/tone_finder.hpp"

namespace korvane {

enum class PageKind { two_tone, long_tone, incomplete };

struct HeardPage {
  PageKind kind = PageKind::incomplete;
  std::vector<HeardTone> tones;  // tone A and tone B, or the one tone
  std::string why_incomplete;    // what cut an incomplete page short
  double start() const { return tones.front().start; }
  // Between the end of tone A and the start of tone B; 0 for one tone.
  double gap() const;
};

// Pages in order of their start.
std::vector<HeardPage> assemble_pages(std::span<const HeardTone> tones);

}  // namespace korvane
