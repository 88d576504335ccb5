// Which tone sets are armed. A tone set whose page was found is disabled, so
// that the same page, still sounding, does not start a second alert, until
// it is re-armed (reset_tones, the offline scan's own delay) or a changed
// tone file puts a new snapshot in force, in which every tone set starts
// armed; a reload that finds the file unchanged keeps the snapshot, and so
// what is disabled. Keyed by section name under a lock of its own, which is
// never held together with another. Every operation names the snapshot its
// caller works from: the first one from a newer snapshot arms everything,
// and one from a snapshot older than that (a caller that took it just before
// a swap) changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class ToneSnapshot;

struct FoundToneSet {
  std::string name;         // section name: what the alert task is started with
  std::string description;  // as held in the snapshot it matched in
};

class ToneArming {
 public:
  // Of the tone sets `matched` (positions in `tones`, file order), those
  // that are armed, into `found` in the same order, each disabled before
  // the lock is released so that the next block cannot start it again.
  // `found` is cleared first and keeps its capacity.
  void take_armed(const ToneSnapshot& tones, std::span<const std::size_t> matched,
                  std::vector<FoundToneSet>& found);

  // Neither changes anything for a name that `tones` does not hold.
  void disable(const ToneSnapshot& tones, std::string_view name);
  void rearm(const ToneSnapshot& tones, std::string_view name);

  bool armed(const ToneSnapshot& tones, std::string_view name) const;

 private:
  // Whether `tones` is the newest snapshot seen, after it has become it.
  bool follow(const ToneSnapshot& tones);
  bool disabled(std::string_view name) const;

  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;       // of the snapshot the names below belong to
  std::vector<std::string> disabled_;  // few: the pages found and not yet re-armed
};

}  // namespace korvane
