#include "finder/page_sections.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "core/settings_file.hpp"
#include "core/text_lines.hpp"
#include "detect/estimator.hpp"
#include "detect/tone_limits.hpp"
#include "tones/tone_template.hpp"

namespace korvane {

namespace {

constexpr double BLOCK_SECONDS = static_cast<double>(CHUNK) / RATE;
// How far a measured edge may be from the true one, s.
constexpr double EDGE_ERROR_SECONDS = 0.005;
// Less silence than this between A and B makes no gap slot: the block
// across it still reads one of the two tones.
constexpr double GAP_HEARD_SECONDS = 0.05;
// How far a tone's peak bin may fall short of its level under the live
// estimator's Hamming window when the tone lies between two bins (1.75 dB).
constexpr double SCALLOPING = 1.223;
// Tone set limits, in tenths of a second.
constexpr int SHORTEST_TENTHS = 2;
constexpr int LONGEST_AB_TENTHS = 40;
constexpr int LONGEST_LONG_TENTHS = 80;

// Whole blocks whose centres surely fall within `seconds`.
std::size_t blocks_within(double seconds) {
  return seconds > 0 ? static_cast<std::size_t>(std::floor(seconds / BLOCK_SECONDS)) : 0;
}

// The share of a Hamming window's weight on its first `part` (0 to 1).
double hamming_share(double part) {
  return (0.54 * part - 0.46 * std::sin(2 * std::numbers::pi * part) / (2 * std::numbers::pi)) / 0.54;
}

// Where blocks turn from reading tone A to reading tone B, before the true
// boundary, s, when B is `ratio` times as strong as A: a block reads the
// tone whose share of the window, times its strength, is larger. Equal
// tones turn at the block's centre.
double boundary_shift(double ratio) {
  const double b_share = ratio / (1 + ratio);
  double low = 0;
  double high = 1;
  for (int step = 0; step < 50; ++step) {
    const double middle = (low + high) / 2;
    (hamming_share(middle) < b_share ? low : high) = middle;
  }
  return (low - 0.5) * BLOCK_SECONDS;
}

int rounded_tenths(double seconds) { return static_cast<int>(std::lround(seconds * 10)); }

// The measured length rounded to a tenth, shortened until its slots fit in
// `most` blocks; at least the shortest a tone set allows.
int tone_tenths(double seconds, std::size_t most, int longest) {
  int tenths = std::clamp(rounded_tenths(seconds), SHORTEST_TENTHS, longest);
  while (tenths > SHORTEST_TENTHS && slots(tenths / 10.0) > most) --tenths;
  return tenths;
}

// The measured gap rounded to a tenth, lengthened until it has `least` slots.
int gap_tenths(double seconds, std::size_t least) {
  int tenths = std::max(rounded_tenths(seconds), 1);
  while (slots(tenths / 10.0) < least) ++tenths;
  return tenths;
}

std::string tenths_text(int tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

std::string hz_text(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", hz);
  return text;
}

// A value the dialect reads back as `text`, on one line.
std::string file_value(const std::string& text) {
  std::string value;
  for (const char c : text) {
    if (c == '%') {
      value += "%%";
    } else {
      value += is_control(c) ? ' ' : c;
    }
  }
  return value;
}

bool same_page(const HeardPage& page, const HeardPage& other) {
  if (page.kind != other.kind || page.tones.size() != other.tones.size()) return false;
  for (std::size_t i = 0; i < page.tones.size(); ++i) {
    if (!same_tone(page.tones[i].hz, other.tones[i].hz)) return false;
  }
  return true;
}

}  // namespace

bool ToneSections::gap_heard(const HeardPage& page) { return page.gap() >= GAP_HEARD_SECONDS; }

ToneSections::Blocks ToneSections::blocks_of(const HeardPage& page) {
  const double margin = 2 * EDGE_ERROR_SECONDS;
  if (page.kind == PageKind::long_tone) {
    return {blocks_within(page.tones[0].seconds() - margin), 0, 0, std::numeric_limits<std::size_t>::max()};
  }
  const HeardTone& a = page.tones[0];
  const HeardTone& b = page.tones[1];
  const std::size_t total = blocks_within(b.end - a.start - margin);
  if (gap_heard(page)) {
    // Each tone surely reads in the blocks whose centres fall into it; a
    // block whose centre falls into the gap may read silence or noise, and
    // the gap slots must take every one of those.
    return {blocks_within(a.seconds() - margin), blocks_within(b.seconds() - margin),
            blocks_within(page.gap() + margin) + 1, total};
  }
  // Without a gap the block across the boundary reads the stronger tone.
  // Which tone lies nearer a bin of the live estimator is left open, so each
  // side is given the shift that is worse for it.
  const double boundary = (a.end + b.start) / 2;
  const double ratio = a.amplitude > 0 && b.amplitude > 0 ? b.amplitude / a.amplitude : 1;
  const double a_seconds = boundary - a.start - boundary_shift(ratio * SCALLOPING);
  const double b_seconds = b.end - boundary + boundary_shift(ratio / SCALLOPING);
  return {blocks_within(a_seconds - margin), blocks_within(b_seconds - margin), 0, total};
}

std::string ToneSections::add(const HeardPage& page, const std::string& description) {
  const Blocks blocks = blocks_of(page);
  for (Entry& entry : entries_) {
    if (!same_page(entry.first, page)) continue;
    entry.gap_heard = entry.gap_heard || gap_heard(page);
    entry.blocks.a_most = std::min(entry.blocks.a_most, blocks.a_most);
    entry.blocks.b_most = std::min(entry.blocks.b_most, blocks.b_most);
    entry.blocks.gap_least = std::max(entry.blocks.gap_least, blocks.gap_least);
    entry.blocks.total_most = std::min(entry.blocks.total_most, blocks.total_most);
    return entry.name;
  }
  const bool is_long = page.kind == PageKind::long_tone;
  std::string name = is_long ? "Longtone" + std::to_string(++long_tone_sets_)
                             : "Tone" + std::to_string(++two_tone_sets_);
  entries_.push_back({name, page, gap_heard(page), blocks, description});
  return name;
}

std::string ToneSections::text() const {
  SettingsFile file;
  for (const Entry& entry : entries_) {
    const auto set = [&](std::string_view key, const std::string& value) { file.set(entry.name, key, value); };
    file.add_section(entry.name);
    set("description", file_value(entry.description));
    const std::vector<HeardTone>& tones = entry.first.tones;
    if (entry.first.kind == PageKind::long_tone) {
      set("longtone", hz_text(tones[0].hz));
      set("longtonelength", tenths_text(tone_tenths(tones[0].seconds(), entry.blocks.a_most, LONGEST_LONG_TENTHS)));
      continue;
    }
    int a = tone_tenths(tones[0].seconds(), entry.blocks.a_most, LONGEST_AB_TENTHS);
    int b = tone_tenths(tones[1].seconds(), entry.blocks.b_most, LONGEST_AB_TENTHS);
    const int gap = entry.gap_heard ? gap_tenths(entry.first.gap(), entry.blocks.gap_least) : 0;
    // Gap slots the tones must make room for, and a template no longer
    // than the detector can match.
    const std::size_t most = std::min(entry.blocks.total_most, tone_limits(0).longest_slots);
    while (slots(a / 10.0) + slots(gap / 10.0) + slots(b / 10.0) > most) {
      int& longer = a >= b ? a : b;
      if (longer <= SHORTEST_TENTHS) break;
      --longer;
    }
    set("atone", hz_text(tones[0].hz));
    set("atonelength", tenths_text(a));
    set("btone", hz_text(tones[1].hz));
    set("btonelength", tenths_text(b));
    if (entry.gap_heard) set("gaplength", tenths_text(gap));
  }
  return file.to_text();
}

}  // namespace korvane
