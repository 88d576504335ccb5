#include "detect/unknown_pages.hpp"

#include <cmath>
#include <cstdio>

#include "core/clock.hpp"
#include "detect/page_shape.hpp"
#include "detect/tone_limits.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {

namespace {

// A tone needs two blocks (0.37 s) to be told from a chance peak of voice or
// noise: shorter page tones are not listed.
constexpr int SHORTEST_TONE_BLOCKS = 2;
// The longest tone A or tone B a template takes, s, and a block for where
// the tone's edges fall.
constexpr double LONGEST_PAIR_TONE_SECONDS = 4.0;

std::string hz_and_seconds(double hz, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f Hz %.1f s", hz, seconds);
  return text;
}

bool near(double heard, double expected, double tolerance) {
  return std::abs(heard - expected) <= expected * tolerance + tone_limits(0).step_hz;
}

}  // namespace

std::string unknown_page_text(const UnknownPage& page) {
  const std::string tones = page.long_tone() ? "long tone " + hz_and_seconds(page.a_hz, page.a_seconds)
                                             : "A " + hz_and_seconds(page.a_hz, page.a_seconds) + ", B " +
                                                   hz_and_seconds(page.b_hz, page.b_seconds);
  return "unknown page heard: " + tones + " at " + display_time(page.start);
}

bool known_page(const UnknownPage& page, const ToneSnapshot& tones) {
  for (const ToneSet& set : tones.tone_sets()) {
    const double tolerance = set.tone_tolerance;
    if (page.long_tone()
            ? set.is_long && near(page.a_hz, set.Longtone, tolerance)
            : !set.is_long && near(page.a_hz, set.Atone, tolerance) && near(page.b_hz, set.Btone, tolerance))
      return true;
  }
  return false;
}

UnknownPageWatcher::UnknownPageWatcher(double block_seconds) : block_seconds_(block_seconds) {}

std::optional<UnknownPage> UnknownPageWatcher::observe(const WatchedBlock& block, const ToneSnapshot& tones) {
  if (block.tone_hz && current_ && same_tone(*block.tone_hz, current_->first_hz)) {
    current_->end = block.end;
    current_->last_block = block.sequence;
    current_->hz_sum += *block.tone_hz;
    ++current_->blocks;
  } else {
    if (current_) finish(*current_);
    current_.reset();
    if (block.tone_hz) {
      current_ = Run{.start = block.end - block_seconds_,
                     .end = block.end,
                     .first_block = block.sequence,
                     .last_block = block.sequence,
                     .first_hz = *block.tone_hz,
                     .hz_sum = *block.tone_hz,
                     .blocks = 1};
    }
  }
  std::optional<UnknownPage> page = settle(block.end);
  if (page && known_page(*page, tones)) page.reset();
  return page;
}

// A tone that ended: tone B of a pending tone A, a third tone that makes
// the sequence no page, tone A resumed after a dropout, or a new tone A.
void UnknownPageWatcher::finish(const Run& run) {
  if (run.blocks < SHORTEST_TONE_BLOCKS) return;
  const bool follows = a_ && run.start - a_->end <= LONGEST_GAP_SECONDS;
  if (b_) {
    // A third tone right after a pair: a warble, a glide or a melody, no
    // page, until the next pause.
    crowded_ = true;
    a_ = run;
    b_.reset();
  } else if (follows && same_tone(run.hz(), a_->hz())) {
    a_->end = run.end;
    a_->last_block = run.last_block;
    a_->hz_sum += run.hz_sum;
    a_->blocks += run.blocks;
  } else if (follows) {
    // Tones too long for a pair, one right after the other: no page.
    const double longest = LONGEST_PAIR_TONE_SECONDS + block_seconds_;
    if (a_->seconds() <= longest && run.seconds() <= longest) {
      b_ = run;
    } else {
      crowded_ = true;
      a_ = run;
    }
  } else {
    a_ = run;
  }
}

std::optional<UnknownPage> UnknownPageWatcher::settle(double now) {
  const auto quiet_since = [&](const Run& run) { return !current_ && now - run.end > LONGEST_GAP_SECONDS; };
  std::optional<UnknownPage> page;
  if (b_ && quiet_since(*b_)) {
    if (!crowded_)
      page = UnknownPage{.start = a_->start,
                         .first_block = a_->first_block,
                         .last_block = b_->last_block,
                         .a_hz = a_->hz(),
                         .a_seconds = a_->seconds(),
                         .b_hz = b_->hz(),
                         .b_seconds = b_->seconds()};
    a_.reset();
    b_.reset();
    crowded_ = false;
  } else if (!b_ && a_ && quiet_since(*a_)) {
    if (!crowded_ && a_->seconds() >= SHORTEST_LONG_TONE_SECONDS)
      page = UnknownPage{.start = a_->start,
                         .first_block = a_->first_block,
                         .last_block = a_->last_block,
                         .a_hz = a_->hz(),
                         .a_seconds = a_->seconds(),
                         .b_hz = 0,
                         .b_seconds = 0};
    a_.reset();
    crowded_ = false;
  }
  return page;
}

}  // namespace korvane
