/*
 * Builds a page's texts from small string helpers: file stems cut to fit a file name, placeholders
 * filled by literal replacement, and the daily exclusion window with the recipient filter it
 * drives. Times of day are kept as microseconds since local midnight. That way the parsed "HH:MM"
 * bounds and the current moment from local_moment compare as plain integers, and date_and_time
 * prints either one with today's date for the log. filter_recipients takes the window's answer as
 * a flag and rewrites the list only while the window is open.
 */
#include "alert/alert_texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"

namespace korvane {

namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

// An empty or all-blank text gives an empty view; otherwise the view runs from the first to the
// last non-blank byte, so "  7 " gives "7".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// Always yields at least one piece: an empty text gives one empty piece, and "a,,b" gives "a", ""
// and "b". The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// Addresses compare without regard to the case of ASCII letters, as mail
// systems treat them in practice.
std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Every occurrence, left to right, without looking again at what was put in.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t start = 0;
  for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
    result.append(text.substr(start, found - start)).append(to);
    start = found + from.size();
  }
  result.append(text.substr(start));
  return result;
}

// Blanks around it and a sign allowed, as a whole-number setting is read.
std::optional<long> whole_number(std::string_view field) {
  field = trimmed(field);
  const bool negative = !field.empty() && field.front() == '-';
  if (!field.empty() && (field.front() == '+' || negative)) field.remove_prefix(1);
  // More than nine digits is refused, so the value stays below 10^9 and cannot overflow a long. A
  // lone sign leaves nothing and is refused too.
  if (field.empty() || field.size() > 9) return std::nullopt;
  long value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// A time of day as the exclusion settings give it, in microseconds since
// midnight. Fails with SettingsError unless the first two ":"-fields are
// whole numbers within 0-23 and 0-59.
long long time_of_day(std::string_view text, std::string_view setting) {
  // split never returns an empty list, so fields[0] exists. Fields after the minute, such as
  // seconds, are ignored.
  const auto fields = split(text, ':');
  const auto hour = whole_number(fields[0]);
  const auto minute = fields.size() > 1 ? whole_number(fields[1]) : std::nullopt;
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
    throw SettingsError(std::string(setting) + " " + quoted_text(text) +
                        " is not a time of day (HH:MM, hour 0-23, minute 0-59)");
  }
  // Example: "22:00" gives (22 × 60 + 0) × 60 × 1,000,000 = 79,200,000,000.
  return (*hour * 60 + *minute) * 60 * 1'000'000LL;
}

// A moment as local wall-clock time to the microsecond, the resolution the
// window is compared and logged at.
struct LocalMoment {
  std::tm date{};
  long long microseconds_of_day = 0;
};

LocalMoment local_moment(double epoch_seconds) {
  double whole = std::floor(epoch_seconds);
  long long fraction = std::llround((epoch_seconds - whole) * 1e6);
  // Rounding to the microsecond can reach a whole second. For example, 100.9999997 gives a
  // fraction of 1,000,000, which is carried into the seconds so the fraction stays below
  // 1,000,000.
  if (fraction == 1'000'000) {
    whole += 1;
    fraction = 0;
  }
  LocalMoment moment;
  const auto seconds = static_cast<std::time_t>(whole);
  // The wall-clock fields come in the process's time zone.
  localtime_r(&seconds, &moment.date);
  moment.microseconds_of_day =
      ((moment.date.tm_hour * 60LL + moment.date.tm_min) * 60 + moment.date.tm_sec) * 1'000'000 +
      fraction;
  return moment;
}

// "2024-05-01 22:00:00", with ".ffffff" only when the microseconds are not 0.
std::string date_and_time(const std::tm& date, long long microseconds_of_day) {
  // Example: 79,200,500,000 microseconds is 79,200 s, printed as 22:00:00 followed by ".500000".
  const long long seconds = microseconds_of_day / 1'000'000;
  const long long fraction = microseconds_of_day % 1'000'000;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02lld:%02lld:%02lld",
                             date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, seconds / 3600,
                             seconds / 60 % 60, seconds % 60);
  if (fraction != 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ".%06lld", fraction);
  }
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

namespace {

// A file name holds at most 255 bytes; a recording's longest name is its
// stem and ".mp3".
constexpr std::size_t MOST_STEM_BYTES = 255 - 4;
// "_" and the time, "%Y_%m_%d_%H_%M_%S".
constexpr std::size_t TIME_PART_BYTES = 20;
// 251 − 20 = 231 bytes of description at most.
constexpr std::size_t MOST_DESCRIPTION_BYTES = MOST_STEM_BYTES - TIME_PART_BYTES;

// The longest start of `text` of at most `bytes` bytes that ends between
// two UTF-8 characters.
std::string_view whole_characters(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string file_stem(std::string_view description, double alert_time) {
  // The cut comes before the replacement, and turning " " into "_" keeps the byte count, so the
  // limit still holds. Only spaces are replaced, not tabs or other blanks.
  return replace_all(whole_characters(description, MOST_DESCRIPTION_BYTES), " ", "_") + "_" +
         local_time_text(alert_time, "%Y_%m_%d_%H_%M_%S");
}

bool fits_file_names(std::string_view description) { return description.size() <= MOST_DESCRIPTION_BYTES; }

PageFiles bare_file_names(std::string_view stem) {
  const std::string name(stem);
  return {name + ".mp3", name + ".amr", name + ".wav"};
}

PageFiles audio_paths(std::string_view stem) {
  // The folder is put on the stem, so all three paths share it.
  return bare_file_names("./audio/" + std::string(stem));
}

std::string fill_placeholders(std::string_view text_template, std::string_view description,
                              const PageFiles& files, double time, const InsertValue& insert) {
  // Each step works on the previous result, so a value inserted earlier is itself filled by a
  // later step. A description holding "[t]", for instance, gets the time.
  std::string text = insert(text_template, "[d]", description);
  text = insert(text, "[mp3]", files.mp3);
  text = insert(text, "[amr]", files.amr);
  text = insert(text, "[wav]", files.wav);
  return insert(text, "[t]", display_time(time));
}

std::string fill_text(std::string_view text_template, std::string_view description,
                      const PageFiles& files, double time) {
  return fill_placeholders(text_template, description, files, time, replace_all);
}

std::string fill_subject(std::string_view subject_template, std::string_view description,
                         double time) {
  // "[d]" goes in first, so a "[t]" inside the description also becomes the time.
  return replace_all(replace_all(subject_template, "[d]", description), "[t]", display_time(time));
}

bool exclusion_window_open(std::string_view exclude_from, std::string_view exclude_to, double now,
                           Logger& log) {
  try {
    const long long from = time_of_day(exclude_from, "exclude_from");
    const long long to = time_of_day(exclude_to, "exclude_to");
    const LocalMoment moment = local_moment(now);
    // The bounds are printed with today's date, since the window is today's.
    log.line(date_and_time(moment.date, from));
    log.line(date_and_time(moment.date, to));
    log.line(date_and_time(moment.date, moment.microseconds_of_day));
    const long long at = moment.microseconds_of_day;
    // Both comparisons are strict, so at exactly from or to the window is closed. With from 22:00
    // and to 06:00 (from > to), 23:00 and 05:59 are inside and 12:00 is outside.
    if (from < to) return from < at && at < to;
    if (from > to) return at > from || at < to;
    return false;
  } catch (const SettingsError& failure) {
    log.line(exception_details(failure));
    return false;
  }
}

std::string filter_recipients(std::string_view list, bool window_open,
                              std::string_view exclude_emails) {
  if (!window_open) {
    std::string text(list);
    // Outside the window the list passes through unchanged except for the trailing ","; the list
    // rebuilt inside the window has none.
    if (!text.empty() && text.back() != ',') text += ',';
    return text;
  }
  std::vector<std::string> excluded;
  for (const auto item : split(exclude_emails, ',')) {
    // Items without "@" are ignored, so a stray word in the exclusion setting excludes nobody.
    if (item.find('@') != std::string_view::npos) excluded.push_back(ascii_lowercase(trimmed(item)));
  }
  std::string kept;
  for (const auto piece : split(list, ',')) {
    const auto address = trimmed(piece);
    // Empty pieces, such as those from ",," or a trailing ",", are dropped. Every address may be
    // excluded, which gives an empty text.
    if (address.empty() || std::ranges::find(excluded, ascii_lowercase(address)) != excluded.end()) continue;
    if (!kept.empty()) kept += ',';
    kept += address;
  }
  return kept;
}

}  // namespace korvane
