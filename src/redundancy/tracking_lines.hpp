// The lines of the tone tracking file and what they decide, as plain text
// and values: the sent line an instance appends once a page's notices went
// out, the claim line it appends before it sends, the reading of a file's
// text whatever wrote it, and the decision for one page of a group. No file
// or network access here; tone_tracking.hpp does that.
//
// Line forms (fields separated by TAB):
//   sent:  {description} {group time} {redundant_delay} {alias} {page time}
//   claim: .claim {page time} {redundant_delay} {alias} {description}
//   older: {description} {group time} [{redundant_delay}]
// A description never holds a full stop, so ".claim" is never a page; a
// reader that knows only the first two fields takes a claim line for a page
// that nobody is called, and skips it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr std::string_view CLAIM_MARK = ".claim";

// The description or alias as a line holds it: a tab or line break would
// split the line.
std::string tracked_text(std::string_view text);

// The sent line of a page dispatched by the task that started at
// `group_time` (for an adopted page, its group's first page) and went on the
// air at `page_time`; times in their shortest form that reads back.
std::string tracking_line(std::string_view description, double group_time, long long redundant_delay,
                          std::string_view alias, double page_time);

// The claim line an instance appends before it dispatches a page.
std::string claim_line(std::string_view description, double page_time, long long redundant_delay,
                       std::string_view alias);

struct TrackingRecord {
  bool claim = false;
  std::string description;
  std::string time_text;           // field 2 as the file holds it
  double group_time = 0;           // sent: field 2
  std::optional<double> page_time; // claim: field 2; sent: field 5 when present
  std::optional<std::string> alias;  // an older line names no instance
};

struct TrackingReading {
  std::vector<TrackingRecord> records;  // in file order
  std::size_t skipped = 0;              // lines that are none of the forms above (blank lines aside)
  std::string first_skipped;            // the first of them, cut to 80 bytes
};

// Reads every line of `text`; LF, CR LF and a lone CR all end a line. Lines
// of no known form are counted, never fatal.
TrackingReading read_tracking_text(std::string_view text);

// One page of a group as the decision sees it.
struct PageToDecide {
  std::string description;  // as the tone set names it
  double page_time = 0;     // s since the epoch, when it was on the air
  double group_time = 0;    // the deciding task's own alert time
};

enum class PageVerdict {
  send,               // nobody else sent or claimed it first
  sent_elsewhere,     // another instance sent it: a duplicate
  claimed_elsewhere,  // another instance's claim comes first and is not sent yet
};

struct PageDecision {
  PageVerdict verdict = PageVerdict::send;
  std::string by;         // the other instance's alias ("" for an older line)
  std::string time_text;  // the deciding line's field 2
};

// A line is about `page` when its description equals the page's (in the
// tracked form) and its page time lies less than `window_seconds` from the
// page's; an older line without a page time is compared by its group time
// with the task's. Lines by `own_alias` never make a page a duplicate. Among
// the claims of a page that nobody else sent, the first in file order wins.
PageDecision decide_page(const TrackingReading& reading, const PageToDecide& page, std::string_view own_alias,
                         double window_seconds);

}  // namespace korvane
