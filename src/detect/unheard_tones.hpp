// Tone sets the detection can never match: one of their tones accepts,
// within its tolerance, none of the frequencies the estimator reports (one
// per spectrum bin of the band of tone_limits), so their pages are always
// missed. Checked after every load, for the operator to fix the tone file.
#pragma once

#include <optional>
#include <string>

namespace korvane {

class Logger;
class ToneSnapshot;
struct ToneSet;

// Why the matcher can never match `set` at `tone_offset`, when it cannot;
// empty when every tone can be heard.
std::optional<std::string> never_heard_reason(const ToneSet& set, double tone_offset);

// For every such tone set of `tones`: one operator warning and status line
// naming the set and why.
void warn_never_heard_tone_sets(const ToneSnapshot& tones, Logger& log, double tone_offset);

}  // namespace korvane
