// The two template operations that also need the tone tables, and so take the
// tone-table lock and then the template lock: the detection loop's match step
// and the delayed re-arm of a tone set (reset_tones).
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace korvane {

class FrequencyHistory;
class Logger;
class ToneTables;
class ToneTemplates;

struct FoundToneSet {
  std::string name;         // section name: what the alert task is started with
  std::string description;  // as held in the tone tables when it matched
};

// Matches the history against every armed tone set in file order and
// disables each one that matches before the locks are released, so the next
// block cannot match it again. `found` is cleared and then holds the matches
// in file order; it keeps its capacity, so a block without a match allocates
// nothing.
void match_tones(ToneTables& tables, ToneTemplates& templates, const FrequencyHistory& history,
                 std::vector<FoundToneSet>& found);

// Seconds, printed as given: a whole 0 as "0", a real as "60.0" or "12.5".
using RearmDelay = std::variant<long long, double>;

// Pauses `delay` without any lock, then arms `toneset` again with its current
// master template and prints "Adding {description} back to detection list
// after {delay} second delay". A tone set that a reload has removed
// meanwhile is left alone, silently, and so is one whose delay is longer
// than any run (LONGEST_WAIT_SECONDS).
void reset_tones(ToneTables& tables, ToneTemplates& templates, Logger& log, RearmDelay delay,
                 const std::string& toneset);

}  // namespace korvane
