// The station's metrics as Prometheus text exposition (format 0.0.4), as
// the GUI server answers GET /metrics: one HELP and one TYPE line per
// family, then its samples. Label values come from tone files, so they are
// escaped and made valid UTF-8 here; what the values mean and how they are
// counted belongs to core/metrics and to the parts that keep the readings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/metrics.hpp"

namespace korvane {

inline constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

struct LoadedToneSet {
  std::string toneset;  // section name
  std::string description;
};

// Everything one scrape shows, gathered by the caller.
struct MetricsScrape {
  std::string version;
  MetricCounts counts;
  // Shown with 0 pages until their first page, so that a rate over the
  // first page is seen too; counted tone sets stay after they were removed.
  std::vector<LoadedToneSet> loaded_tone_sets;
  int peak_level = 0;       // the last block's peak sample, 0 to 32767
  double frequency_hz = 0;  // the last block above the squelch threshold; 0 before one
  std::uint64_t input_overflows = 0;
};

std::string metrics_exposition(const MetricsScrape& scrape);

// `value` as it stands between the double quotes of a label: backslash,
// double quote and line feed escaped, and each byte that is not part of
// well-formed UTF-8 replaced by U+FFFD, so no tone file can break a scrape.
std::string label_value(std::string_view value);

}  // namespace korvane
