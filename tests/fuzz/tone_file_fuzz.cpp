// Fuzz target: a tone file's text through the load every user of tone files
// shares (repeated section warnings, the dialect, every value expanded) and,
// when it is taken, the build of the tone snapshot with its templates. Refusals are
// Failures; anything else that escapes, and every crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/errors.hpp"
#include "tones/tone_file.hpp"
#include "tones/tone_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const korvane::ToneFileReport report{[](std::string_view title, std::string_view warning) {
    if (title.empty() || !warning.starts_with('[')) {
      std::fprintf(stderr, "broken: a warning that names no section line\n");
      std::abort();
    }
  }, {}};
  try {
    const korvane::ToneSnapshot built = korvane::build_tone_snapshot(korvane::parse_tone_file(text, report));
    if (built.tone_sets().size() != built.descriptions().size()) {
      std::fprintf(stderr, "broken: one Description per tone set\n");
      std::abort();
    }
  } catch (const korvane::Failure&) {
  }
  return 0;
}
