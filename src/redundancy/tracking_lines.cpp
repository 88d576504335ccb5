/*
 * Builds the two line forms of the tone tracking file, reads a file's text back into records, and
 * decides one page against those records. tracking_line and claim_line pass each free text through
 * tracked_text, so a tab or line break cannot split a field. read_tracking_text splits the text
 * into lines and hands each to record_of, keeping records in file order and counting the lines it
 * cannot use. decide_page then scans those records twice: sent lines first, then claims.
 */
#include "redundancy/tracking_lines.hpp"

#include <algorithm>
#include <cmath>

#include "core/number_format.hpp"
#include "core/text_lines.hpp"

namespace korvane {

namespace {

// How much of the first unusable line is kept for the one log line that counts the skipped lines.
constexpr std::size_t SAMPLE_BYTES = 80;

// Field 2 must read as a number in every form: a claim keeps it as the page time, any other line
// as the group time, and time_text keeps the text as written for logging. Example:
// "Fire\t1700.5\t30\tA\t1701" gives a sent record with group_time 1700.5, alias A and page_time
// 1701.
std::optional<TrackingRecord> record_of(std::string_view line) {
  const std::vector<std::string_view> fields = split_tab_fields(line);
  if (fields.size() < 2) return std::nullopt;
  const std::optional<double> second = read_decimal(fields[1]);
  if (!second) return std::nullopt;
  TrackingRecord record;
  record.time_text = std::string(fields[1]);
  if (fields[0] == CLAIM_MARK) {
    // A claim names who made it and for which page, or it decides nothing.
    if (fields.size() < 5 || fields[3].empty() || fields[4].empty()) return std::nullopt;
    record.claim = true;
    record.page_time = *second;
    record.alias = std::string(fields[3]);
    record.description = std::string(fields[4]);
    return record;
  }
  record.description = std::string(fields[0]);
  record.group_time = *second;
  // A line of two or three fields leaves alias unset, and decide_page then counts it as another
  // instance's line.
  if (fields.size() >= 4 && !fields[3].empty()) record.alias = std::string(fields[3]);
  // A fifth field that does not read as a number leaves page_time unset, so about_page falls back
  // to the group times.
  if (fields.size() >= 5) record.page_time = read_decimal(fields[4]);
  return record;
}

// The comparison is strict: times exactly window_seconds apart do not match, and a window of 0 or
// less matches nothing.
bool within(double a, double b, double window_seconds) { return std::abs(a - b) < window_seconds; }

bool about_page(const TrackingRecord& record, const std::string& description, const PageToDecide& page,
                double window_seconds) {
  if (record.description != description) return false;
  if (record.page_time) return within(*record.page_time, page.page_time, window_seconds);
  return within(record.group_time, page.group_time, window_seconds);
}

}  // namespace

std::string tracked_text(std::string_view text) {
  std::string tracked(text);
  std::replace_if(tracked.begin(), tracked.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return tracked;
}

std::string tracking_line(std::string_view description, double group_time, long long redundant_delay,
                          std::string_view alias, double page_time) {
  std::string line = tracked_text(description);
  line.append("\t").append(format_real(group_time)).append("\t").append(std::to_string(redundant_delay));
  line.append("\t").append(tracked_text(alias)).append("\t").append(format_real(page_time));
  return line.append(LINE_END);
}

std::string claim_line(std::string_view description, double page_time, long long redundant_delay,
                       std::string_view alias) {
  std::string line(CLAIM_MARK);
  line.append("\t").append(format_real(page_time)).append("\t").append(std::to_string(redundant_delay));
  line.append("\t").append(tracked_text(alias)).append("\t").append(tracked_text(description));
  return line.append(LINE_END);
}

TrackingReading read_tracking_text(std::string_view text) {
  TrackingReading reading;
  for (const std::string_view line : split_lines(text)) {
    if (line.empty()) continue;
    if (std::optional<TrackingRecord> record = record_of(line)) {
      reading.records.push_back(std::move(*record));
      continue;
    }
    // Only the first skipped line is sampled, while skipped counts all of them.
    if (reading.skipped++ == 0) reading.first_skipped = std::string(line.substr(0, SAMPLE_BYTES));
  }
  return reading;
}

PageDecision decide_page(const TrackingReading& reading, const PageToDecide& page, std::string_view own_alias,
                         double window_seconds) {
  // Both sides are compared in the tracked form, because the file holds descriptions and aliases
  // with tabs and line breaks turned into blanks.
  const std::string description = tracked_text(page.description);
  const std::string own = tracked_text(own_alias);
  const auto others = [&own](const TrackingRecord& record) { return !record.alias || *record.alias != own; };
  for (const TrackingRecord& record : reading.records) {
    // First pass: a sent line by another instance about this page beats every claim, wherever that
    // line stands in the file.
    if (!record.claim && others(record) && about_page(record, description, page, window_seconds)) {
      return {PageVerdict::sent_elsewhere, record.alias.value_or(""), record.time_text};
    }
  }
  for (const TrackingRecord& record : reading.records) {
    if (!record.claim || !about_page(record, description, page, window_seconds)) continue;
    // Only the first claim about the page counts. When that claim is this instance's own, the page
    // is sent even if claims by others follow it.
    if (!others(record)) return {};
    // The alias is always set here, because record_of rejects a claim that has no alias.
    return {PageVerdict::claimed_elsewhere, *record.alias, record.time_text};
  }
  return {};
}

}  // namespace korvane
