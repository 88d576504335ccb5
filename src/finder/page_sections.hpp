// The tone file sections for the pages found: one per distinct page, named
// Tone1, Tone2 ... and Longtone1 ... in order of first appearance, keys in
// lower case as the program's own writers write them. The lengths are chosen
// for the live matcher, not copied: its blocks are 0.186 s long while a
// template counts 0.2 s per slot, so a length is printed only when the tone
// fills that many blocks whatever their alignment (a measured 1.03 s gives
// 1.0 s, never 1.1 s), and a heard gap gets enough gap slots for the blocks
// that may fall into it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "finder/pages.hpp"

namespace korvane {

class ToneSections {
 public:
  // The name of the section that matches `page`, a two-tone or long-tone
  // page: a new section, described by `description`, or the section of an
  // earlier page with the same tones, whose lengths then fit both.
  std::string add(const HeardPage& page, const std::string& description);

  bool empty() const { return entries_.empty(); }

  // All sections as tone file text. Descriptions are made safe for the
  // file: control characters become blanks and "%" is doubled.
  std::string text() const;

 private:
  // The most blocks each tone is sure to fill, the least the gap may take
  // up, the most the whole page is sure to span.
  struct Blocks {
    std::size_t a_most = 0;
    std::size_t b_most = 0;
    std::size_t gap_least = 0;
    std::size_t total_most = 0;
  };
  struct Entry {
    std::string name;
    HeardPage first;  // the first time the page was heard
    bool gap_heard = false;
    Blocks blocks;
    std::string description;
  };

  static Blocks blocks_of(const HeardPage& page);
  static bool gap_heard(const HeardPage& page);

  std::vector<Entry> entries_;
  int two_tone_sets_ = 0;
  int long_tone_sets_ = 0;
};

}  // namespace korvane
