// The sensitive detector. The standard one names a block by its loudest bin
// of the whole band, and on a weak channel one of 513 noise bins often beats
// the tone. This one knows which frequencies the loaded tone sets listen
// for and asks, for each, whether a tone stands out of the noise in its own
// tone_tolerance window:
// - the power spectra of the blocks around a block are summed (a page's
//   tones last several blocks, noise does not repeat): two on either side
//   for a frequency whose tones last 0.8 s or more, one for shorter tones;
// - a tone is a spectral peak whose power over the noise floor measured
//   around it passes a threshold set for a constant false-alarm rate: the
//   same small chance for noise to pass, however many blocks were summed;
// - it must be within 6 dB of the loudest sound in the band, so a sidelobe,
//   a neighbour's skirt or a quiet note under louder audio is not taken for it;
// - it must sound alone: with another tone within 10 dB of it in the band
//   (a vowel's other harmonics, a chord, a DTMF digit's other tone) it is
//   no page (such blocks keep a run going but never start one);
// - a run of blocks where the tone stays above half that threshold counts as
//   the tone once one of them passes it in full while the tone is the
//   loudest sound in the band (as the standard detector asks of every
//   block) and sounds alone, so a weak tone's dips and the blocks it only
//   partly fills still read as the tone;
// - where runs of two tones meet, the louder one names the block, as the
//   standard detector would (their ratios to the floor do not compare: a
//   loud tone's own skirt raises the floor around it).
//
// Its output is a frequency per block in the same history the templates are
// matched against: the tone's bin, or SILENCE where no known tone stands out
// (which only a gap slot accepts). As later blocks tell more about earlier
// ones, it rewrites the whole history at every block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

class FrequencyHistory;
class ToneSnapshot;

class KnownToneDetector {
 public:
  // `band_bins`: the length of FrequencyEstimator::band_power().
  KnownToneDetector(std::size_t band_bins, double hz_per_bin);

  // `band_power` is the block's, from the estimator; empty for a block at or
  // below the squelch level. Pushes a slot for it and rewrites the others.
  void analyse(std::span<const double> band_power, const ToneSnapshot& tones, double tone_offset,
               FrequencyHistory& history);

 private:
  struct Target {
    double hz;
    double tolerance;
    std::size_t reach;      // blocks summed on either side
    std::size_t first_bin;  // the band bins within its tolerance; none when first_bin > last_bin
    std::size_t last_bin;
  };
  struct Score {
    double strength = 0;   // the power ratio over its threshold: 1 and up is a tone
    double power = 0;      // of the bin where it was found, summed
    double hz = 0;         // of that bin
    bool loudest = false;  // the band's loudest peak is this tone's
    bool alone = false;    // no other tone within 10 dB of it passes the threshold
  };
  static constexpr std::size_t LONGEST_REACH = 2;
  static constexpr std::size_t KEPT = 2 * LONGEST_REACH + 1;  // blocks whose power is kept
  static constexpr std::size_t SCORED = 48;                   // blocks whose scores are kept, over 40 slots

  void follow(const ToneSnapshot& tones);
  void place_targets(double tone_offset);
  void score_recent_blocks(double tone_offset);
  std::size_t add_to_sum(std::size_t block);
  void measure_sum(std::size_t blocks);
  double floor_at(std::size_t k);
  double stretch_centre(std::size_t s) const;
  double stretch_level(std::size_t s);
  Score score_in_window(const Target& target, std::size_t blocks, double tone_offset);
  bool another_tone_sounds(std::size_t bin, double power, std::size_t blocks);
  void write_history(FrequencyHistory& history);
  // Target by target, so a target's run is contiguous.
  Score& score(std::size_t block, std::size_t target) { return scores_[target * SCORED + block % SCORED]; }
  // Passes the threshold as the band's loudest sound, alone: it can start a run.
  static bool confirms(const Score& found) { return found.strength >= 1 && found.loudest && found.alone; }

  std::size_t band_bins_;
  double hz_per_bin_;
  std::vector<Target> targets_;
  double placed_offset_ = 0;                // the tone_offset the targets' bins are for; NaN: not placed
  const ToneSnapshot* followed_ = nullptr;  // the snapshot targets_ came from
  std::uint64_t followed_generation_ = 0;
  std::array<std::vector<double>, KEPT> recent_;  // band power by block number; empty: silence
  std::size_t blocks_ = 0;                        // analysed so far; the newest is blocks_ - 1
  std::vector<Score> scores_;                     // targets x SCORED blocks
  std::vector<std::size_t> confirmed_until_;      // per target, 1 + the newest block that confirmed; 0: none
  std::vector<double> summed_;
  std::size_t summed_blocks_ = 0;       // heard blocks in summed_
  std::vector<double> stretch_levels_;  // the floor of each stretch of summed_; negative: not yet measured
  std::vector<double> scratch_;
  double loudest_ = 0;
  std::size_t loudest_bin_ = 0;
  std::vector<double> best_;    // per block of the label pass
  std::vector<double> labels_;  // per block of the label pass
};

}  // namespace korvane
