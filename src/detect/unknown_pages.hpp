// The watcher of unknown pages: beside the matcher, it follows the
// detection loop's blocks for what looks like a page (page_shape.hpp): two
// steady tones A then B, or one long tone, whose frequencies no loaded tone
// set has. It never starts an alert; it says what was heard, so that the
// operator can add the tone set. A steady tone is a run of blocks whose
// power stands mostly at one frequency, so voice, which spreads its power
// over many, makes none; three tones or more without a pause (a warble, a
// glide whose frequency moves on, a melody) make no page either. Pure, and
// cheap enough for every block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvane {

class ToneSnapshot;

struct UnknownPage {
  double start = 0;               // when tone A began on the air, seconds since the epoch
  std::uint64_t first_block = 0;  // the capture timeline's block where tone A began
  std::uint64_t last_block = 0;   // and where tone B (or the long tone) ended
  double a_hz = 0;                // tone A, or the long tone
  double a_seconds = 0;
  double b_hz = 0;  // 0 for a long tone
  double b_seconds = 0;
  bool long_tone() const { return b_hz == 0; }
};

// "unknown page heard: A 853.2 Hz 1.1 s, B 1472.9 Hz 3.2 s at {time}" or
// "unknown page heard: long tone 1200.0 Hz 6.1 s at {time}".
std::string unknown_page_text(const UnknownPage& page);

// The share of a block's band power within two bins of its peak from which
// the block holds one tone.
inline constexpr double ONE_TONE_SHARE = 0.5;

// A block as the watcher sees it: when it ended on the air, and its
// frequency estimate when it holds one tone (above the squelch, with
// ONE_TONE_SHARE of its power at the peak).
struct WatchedBlock {
  std::uint64_t sequence = 0;  // in the capture timeline
  double end = 0;
  std::optional<double> tone_hz;
};

class UnknownPageWatcher {
 public:
  explicit UnknownPageWatcher(double block_seconds);

  // The unknown page this block completes, if any. A two-tone page is
  // complete once LONGEST_GAP_SECONDS passed after tone B with no third
  // tone; a long tone once as long passed after it with no other tone.
  std::optional<UnknownPage> observe(const WatchedBlock& block, const ToneSnapshot& tones);

 private:
  struct Run {
    double start = 0;
    double end = 0;
    std::uint64_t first_block = 0;
    std::uint64_t last_block = 0;
    double first_hz = 0;
    double hz_sum = 0;
    int blocks = 0;
    double hz() const { return hz_sum / blocks; }
    double seconds() const { return end - start; }
  };

  void finish(const Run& run);
  std::optional<UnknownPage> settle(double now);

  double block_seconds_;
  std::optional<Run> current_;  // the tone sounding now
  std::optional<Run> a_;        // the last tone, maybe tone A or a long tone
  std::optional<Run> b_;        // a tone B after a_, waiting to see it is no warble
  bool crowded_ = false;        // since the last pause more tones came than a page has
};

// Whether a tone set of `tones` has the frequencies of `page` (within its
// tolerance and a report step).
bool known_page(const UnknownPage& page, const ToneSnapshot& tones);

}  // namespace korvane
