// The frequency history: the newest 40 block estimates, oldest first, that the
// templates are matched against. It belongs to whoever runs the detection
// (the live loop or an offline scan) and has no lock.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "tones/tone_template.hpp"

namespace korvane {

// As many as the longest template compares.
inline constexpr std::size_t HISTORY_SLOTS = LONGEST_TEMPLATE_SLOTS;
inline constexpr double SILENCE = -99999;  // a block at or below the squelch level

class FrequencyHistory {
 public:
  // Starts as 40 slots of 0, a value no tone or gap slot accepts.
  FrequencyHistory() = default;

  // Appends at the newest end and drops the oldest slot.
  void push(double hz);

  // Puts `hz` in the slot pushed `age` pushes ago (0: the newest), for a
  // detector that decides a block better once it has heard the next.
  void replace(std::size_t age, double hz);

  // All 40 slots, oldest first.
  std::span<const double, HISTORY_SLOTS> slots() const {
    return std::span<const double, HISTORY_SLOTS>(values_.data() + next_, HISTORY_SLOTS);
  }

 private:
  // Every value is stored twice, HISTORY_SLOTS apart, so that the 40 slots
  // are always one contiguous run starting at next_: a push costs two stores
  // and reading never copies.
  std::array<double, 2 * HISTORY_SLOTS> values_{};
  std::size_t next_ = 0;
};

}  // namespace korvane
