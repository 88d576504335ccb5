#include "detect/known_tones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "detect/estimator.hpp"
#include "detect/frequency_history.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {

namespace {

// The power ratio to the noise floor that a sum of n blocks' noise passes
// with a chance of 2 in 100,000 per bin (the tail of a gamma distribution of
// shape n), for n = 1 to 5: about one noise bin in 5 s of a tone set's
// window at any number of blocks summed.
constexpr std::array<double, 5> THRESHOLDS = {10.82, 6.747, 5.256, 4.461, 3.959};
// The share of its threshold that keeps a run of blocks going.
constexpr double RUN_SHARE = 0.45;
// 6 dB: a tone has at least a quarter of the power of the band's loudest bin.
constexpr double BAND_MARGIN = 4;
// 10 dB: another tone this much quieter than the tone does not count.
constexpr double COMPANION_MARGIN = 10;
// Bins per stretch whose median is the noise floor there: wide enough that a
// tone does not move the median, narrow enough to follow a receiver's slope.
constexpr std::size_t FLOOR_STRETCH = 32;
// The median of a sum of n noise bins over its mean, n = 1 to 5: it turns a
// measured median into the mean noise power.
constexpr std::array<double, 5> MEDIAN_TO_MEAN = {0.6931, 0.8392, 0.8914, 0.9180, 0.9342};
// A tone that lasts this many slots (0.8 s) or more is summed over two blocks
// on either side; a shorter one would be diluted by them.
constexpr std::size_t LONG_TONE_SLOTS = 4;

}  // namespace

KnownToneDetector::KnownToneDetector(std::size_t band_bins, double hz_per_bin)
    : band_bins_(band_bins),
      hz_per_bin_(hz_per_bin),
      summed_(band_bins),
      stretch_levels_(std::max<std::size_t>(band_bins / FLOOR_STRETCH, 1), -1.0),
      best_(SCORED),
      labels_(SCORED) {}

void KnownToneDetector::analyse(std::span<const double> band_power, const ToneSnapshot& tones, double tone_offset,
                                FrequencyHistory& history) {
  follow(tones);
  recent_[blocks_ % KEPT].assign(band_power.begin(), band_power.end());
  ++blocks_;
  score_recent_blocks(tone_offset);
  write_history(history);
}

// The tone sets' frequencies, each with the shortest tone it has in any of
// them; the scores start afresh with another snapshot. A snapshot never
// changes, and each one put in force has a generation of its own (an
// offline scan keeps one snapshot for its whole run).
void KnownToneDetector::follow(const ToneSnapshot& tones) {
  if (&tones == followed_ && tones.generation() == followed_generation_) return;
  followed_ = &tones;
  followed_generation_ = tones.generation();
  targets_.clear();
  for (std::size_t p = 0; p < tones.size(); ++p) {
    const double tolerance = tones.tolerance(p);
    const auto slots = tones.expected_slots(p);
    for (std::size_t start = 0, end = 0; start < slots.size(); start = end) {
      end = start;
      while (end < slots.size() && slots[end] == slots[start]) ++end;
      const double hz = slots[start];
      if (hz <= 1) continue;  // a gap slot, or a 0 Hz slot that fits nothing
      const std::size_t reach = end - start >= LONG_TONE_SLOTS ? LONGEST_REACH : 1;
      const auto known = std::ranges::find_if(
          targets_, [&](const Target& target) { return target.hz == hz && target.tolerance == tolerance; });
      if (known == targets_.end()) {
        targets_.push_back({hz, tolerance, reach, 1, 0});
      } else {
        known->reach = std::min(known->reach, reach);
      }
    }
  }
  scores_.assign(SCORED * targets_.size(), Score{});
  placed_offset_ = std::numeric_limits<double>::quiet_NaN();  // the targets are placed at the next block
  confirmed_until_.assign(targets_.size(), 0);
}

// Scores the targets at the newest block and at the block whose window the
// newest one completes. Such a window ends at the newest block and goes back
// `depth` blocks, the age of the block scored plus the reach of the target,
// so the windows are sums of the newest blocks, each one block deeper.
void KnownToneDetector::score_recent_blocks(double tone_offset) {
  place_targets(tone_offset);
  const std::size_t newest = blocks_ - 1;
  std::ranges::fill(summed_, 0.0);
  std::size_t heard = add_to_sum(newest);
  for (std::size_t depth = 1; depth <= 2 * LONGEST_REACH; ++depth) {
    if (depth <= newest) heard += add_to_sum(newest - depth);
    bool measured = false;
    for (std::size_t reach = 1; reach <= std::min(depth, LONGEST_REACH); ++reach) {
      // A block is scored when it is new and once its window is whole; in
      // between its first score stands.
      const std::size_t age = depth - reach;
      if ((age != 0 && age != reach) || age > newest) continue;
      const std::size_t block = newest - age;
      const bool silent = recent_[block % KEPT].empty() || heard == 0;
      if (!silent && !measured) {
        measure_sum(heard);
        measured = true;
      }
      for (std::size_t t = 0; t < targets_.size(); ++t) {
        if (targets_[t].reach != reach) continue;
        score(block, t) = silent ? Score{} : score_in_window(targets_[t], heard, tone_offset);
        if (confirms(score(block, t))) confirmed_until_[t] = std::max(confirmed_until_[t], block + 1);
      }
    }
  }
}

// Adds the block's power to the sum; 1 if it was heard, 0 for silence.
std::size_t KnownToneDetector::add_to_sum(std::size_t block) {
  const std::vector<double>& power = recent_[block % KEPT];
  if (power.size() != band_bins_) return 0;
  for (std::size_t k = 0; k < band_bins_; ++k) summed_[k] += power[k];
  return 1;
}

// The loudest bin of a sum of `blocks` heard blocks; its floor is measured afresh.
void KnownToneDetector::measure_sum(std::size_t blocks) {
  const auto loudest = std::ranges::max_element(summed_);
  loudest_ = *loudest;
  loudest_bin_ = static_cast<std::size_t>(loudest - summed_.begin());
  summed_blocks_ = blocks;
  std::ranges::fill(stretch_levels_, -1.0);  // none measured yet
}

// The noise floor at band bin `k` of the sum: straight lines between the
// medians of the stretches around it (flat beyond the outer ones' centres),
// each stretch measured when first asked for, as most are never needed.
double KnownToneDetector::floor_at(std::size_t k) {
  const std::size_t last = stretch_levels_.size() - 1;
  const std::size_t s = std::min(k / FLOOR_STRETCH, last);
  const double at = static_cast<double>(k);
  const bool below = at < stretch_centre(s);
  if ((below && s == 0) || (!below && s == last)) return stretch_level(s);
  const std::size_t left = below ? s - 1 : s;
  const double from = stretch_centre(left);
  const double share = (at - from) / (stretch_centre(left + 1) - from);
  return stretch_level(left) + (stretch_level(left + 1) - stretch_level(left)) * share;
}

double KnownToneDetector::stretch_centre(std::size_t s) const {
  const std::size_t begin = s * FLOOR_STRETCH;
  const std::size_t end = s + 1 == stretch_levels_.size() ? band_bins_ : begin + FLOOR_STRETCH;
  return static_cast<double>(begin + end) / 2;
}

double KnownToneDetector::stretch_level(std::size_t s) {
  if (stretch_levels_[s] >= 0) return stretch_levels_[s];
  const std::size_t begin = s * FLOOR_STRETCH;
  const std::size_t end = s + 1 == stretch_levels_.size() ? band_bins_ : begin + FLOOR_STRETCH;
  scratch_.assign(summed_.begin() + static_cast<std::ptrdiff_t>(begin),
                  summed_.begin() + static_cast<std::ptrdiff_t>(end));
  const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
  std::nth_element(scratch_.begin(), middle, scratch_.end());
  stretch_levels_[s] = *middle / MEDIAN_TO_MEAN[std::min(summed_blocks_, MEDIAN_TO_MEAN.size()) - 1];
  return stretch_levels_[s];
}

// The spectral peak of the sum of `blocks` blocks within the target's
// tolerance window that stands highest over the floor; none: strength 0.
KnownToneDetector::Score KnownToneDetector::score_in_window(const Target& target, std::size_t blocks,
                                                            double tone_offset) {
  const double scale = hz_per_bin_ * (1 + tone_offset);
  Score best;
  std::size_t best_bin = 0;
  for (std::size_t k = target.first_bin; k <= target.last_bin; ++k) {
    const double power = summed_[k];
    if (power < summed_[k - 1] || power < summed_[k + 1] || power * BAND_MARGIN < loudest_) continue;
    const double floor = floor_at(k);
    if (!(floor > 0)) continue;
    const double strength = power / floor / THRESHOLDS[blocks - 1];
    if (strength <= best.strength) continue;
    // Within the main lobe of a Hamming window (two bins either side).
    const bool loudest = k + 2 >= loudest_bin_ && k <= loudest_bin_ + 2;
    best = {strength, power, static_cast<double>(LOWEST_BIN + k) * scale, loudest};
    best_bin = k;
  }
  // Only a block that could confirm a run needs to know: it costs a look at the band.
  if (best.strength >= 1 && best.loudest) best.alone = !another_tone_sounds(best_bin, best.power, blocks);
  return best;
}

// The band bins whose frequency is within each target's tolerance, for an
// offset: from the second bin to the last but one, as a peak has two sides.
void KnownToneDetector::place_targets(double tone_offset) {
  if (tone_offset == placed_offset_) return;
  placed_offset_ = tone_offset;
  const double scale = hz_per_bin_ * (1 + tone_offset);
  for (Target& target : targets_) {
    target.first_bin = 1;
    target.last_bin = 0;  // none
    if (!(scale > 0) || band_bins_ < 3) continue;
    const auto within = [&](std::size_t k) {
      return std::abs(1 - static_cast<double>(LOWEST_BIN + k) * scale / target.hz) < target.tolerance;
    };
    const double last = static_cast<double>(band_bins_ - 2);
    auto low = static_cast<std::size_t>(
        std::clamp(std::floor(target.hz * (1 - target.tolerance) / scale) - LOWEST_BIN, 1.0, last + 1));
    auto high = static_cast<std::size_t>(
        std::clamp(std::ceil(target.hz * (1 + target.tolerance) / scale) - LOWEST_BIN, 0.0, last));
    while (low <= high && !within(low)) ++low;
    while (high >= low && high > 0 && !within(high)) --high;
    if (low <= high && within(low)) {
      target.first_bin = low;
      target.last_bin = high;
    }
  }
}

// Whether another tone sounds beside the peak at band bin `bin`: a spectral
// peak beyond its main lobe, within 10 dB of it, that passes the threshold.
// A page's tone sounds alone; a vowel's other harmonics, a chord, a DTMF
// digit's other tone or a warble's do not.
bool KnownToneDetector::another_tone_sounds(std::size_t bin, double power, std::size_t blocks) {
  const double quietest = power / COMPANION_MARGIN;
  for (std::size_t k = 1; k + 1 < band_bins_; ++k) {
    const double level = summed_[k];
    if (level < quietest || level < summed_[k - 1] || level < summed_[k + 1]) continue;
    if (k + 2 >= bin && k <= bin + 2) continue;  // the tone's own main lobe
    if (level >= floor_at(k) * THRESHOLDS[blocks - 1]) return true;
  }
  return false;
}

// Each block gets the frequency of the loudest tone whose run covers it.
void KnownToneDetector::write_history(FrequencyHistory& history) {
  const std::size_t oldest = blocks_ - std::min(blocks_, SCORED);
  std::ranges::fill(best_, 0.0);
  std::ranges::fill(labels_, SILENCE);  // no known tone: only a gap slot takes it
  for (std::size_t t = 0; t < targets_.size(); ++t) {
    // A run needs confirming blocks; most targets have had none for long.
    if (confirmed_until_[t] <= oldest) continue;
    for (std::size_t start = oldest, end = oldest; start < blocks_; start = std::max(end, start + 1)) {
      end = start;
      bool confirmed = false;
      while (end < blocks_ && score(end, t).strength >= RUN_SHARE) {
        confirmed = confirmed || confirms(score(end, t));
        ++end;
      }
      if (!confirmed) continue;
      for (std::size_t b = start; b < end; ++b) {
        const Score& found = score(b, t);
        if (found.power > best_[b % SCORED]) {
          best_[b % SCORED] = found.power;
          labels_[b % SCORED] = found.hz;
        }
      }
    }
  }
  history.push(SILENCE);
  for (std::size_t age = 0; age < std::min(blocks_, HISTORY_SLOTS); ++age) {
    history.replace(age, labels_[(blocks_ - 1 - age) % SCORED]);
  }
}

}  // namespace korvane
