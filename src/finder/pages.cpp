/*
 * Groups the found tones, in order of their start, into pages. Tones in a warble are marked first
 * and skipped. Each other tone is paired with the next unmarked tone when the silence between them
 * is at most LONGEST_GAP_SECONDS; otherwise it stands alone as a long tone or an incomplete page.
 * A tone cut by the recording's start or end makes its page incomplete.
 */
#include "finder/pages.hpp"

#include <algorithm>

namespace korvane {

namespace {

// Alternating tones of a warble follow each other at least this closely, s.
constexpr double WARBLE_GAP_SECONDS = 0.15;

double gap_between(const HeardTone& earlier, const HeardTone& later) {
  // Overlapping or touching tones give 0, never a negative gap: a tone starting at 1.2 s after one
  // ending at 1.3 s gives 0.
  return std::max(0.0, later.start - earlier.end);
}

// Every tone that takes part in an alternation A B A, each following the
// last without a pause.
std::vector<bool> warbling(std::span<const HeardTone> tones) {
  std::vector<bool> marked(tones.size(), false);
  for (std::size_t i = 0; i + 2 < tones.size(); ++i) {
    const HeardTone& a = tones[i];
    const HeardTone& b = tones[i + 1];
    const HeardTone& again = tones[i + 2];
    const bool alternates = same_tone(a.hz, again.hz) && !same_tone(a.hz, b.hz);
    if (alternates && gap_between(a, b) <= WARBLE_GAP_SECONDS && gap_between(b, again) <= WARBLE_GAP_SECONDS) {
      // Marks stay set, so a longer warble is marked whole: A B A B marks all four tones through
      // the two overlapping triples.
      marked[i] = marked[i + 1] = marked[i + 2] = true;
    }
  }
  return marked;
}

HeardPage incomplete(std::vector<HeardTone> tones, std::string why) {
  return {PageKind::incomplete, std::move(tones), std::move(why)};
}

HeardPage lone_tone(const HeardTone& tone) {
  if (tone.cut_start) return incomplete({tone}, "cut by the start of the recording");
  // The cut tests come first, so a cut tone makes an incomplete page however long it is.
  if (tone.cut_end) return incomplete({tone}, "cut by the end of the recording");
  if (tone.seconds() >= SHORTEST_LONG_TONE_SECONDS) return {PageKind::long_tone, {tone}, {}};
  return incomplete({tone}, "no tone B");
}

HeardPage two_tones(const HeardTone& a, const HeardTone& b) {
  if (a.cut_start) return incomplete({a, b}, "cut by the start of the recording");
  if (b.cut_end) return incomplete({a, b}, "cut by the end of the recording");
  return {PageKind::two_tone, {a, b}, {}};
}

}  // namespace

double HeardPage::gap() const { return tones.size() < 2 ? 0.0 : gap_between(tones[0], tones[1]); }

std::vector<HeardPage> assemble_pages(std::span<const HeardTone> tones) {
  const std::vector<bool> warble = warbling(tones);
  std::vector<HeardPage> pages;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (warble[i]) continue;
    const bool b_follows = i + 1 < tones.size() && !warble[i + 1] &&
                           gap_between(tones[i], tones[i + 1]) <= LONGEST_GAP_SECONDS;
    if (b_follows) {
      pages.push_back(two_tones(tones[i], tones[i + 1]));
      // Skips tone B so it cannot also open the next page.
      ++i;
    } else {
      pages.push_back(lone_tone(tones[i]));
    }
  }
  return pages;
}

}  // namespace korvane
