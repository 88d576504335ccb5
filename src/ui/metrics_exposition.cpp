/*
 * Builds the metrics text in a fixed family order on every scrape. An Exposition collects each
 * family's HELP and TYPE lines and its samples into one string, the write_ helpers each add one
 * group of families from the scrape, and metrics_exposition then takes the finished text. Label
 * values pass through label_value, which first repairs any bytes is_utf8 rejects and then escapes
 * them. Numbers go through number_text, whose double form follows the exposition's float syntax
 * and whose integer form prints plain decimal digits.
 */
#include "ui/metrics_exposition.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

#include "core/text_lines.hpp"

namespace korvane {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::size_t LONGEST_UTF8_SEQUENCE = 4;

// The length of the well-formed UTF-8 character at the start of `text`, or
// 0 when it does not start with one.
std::size_t utf8_character_length(std::string_view text) {
  // Tries prefixes of one to four bytes, never past the end of the text, and takes the shortest
  // one that is_utf8 accepts.
  for (std::size_t length = 1; length <= std::min(LONGEST_UTF8_SEQUENCE, text.size()); ++length) {
    if (is_utf8(text.substr(0, length))) return length;
  }
  return 0;
}

std::string as_utf8(std::string_view text) {
  // Text that is already valid is copied whole, skipping the byte-by-byte walk.
  if (is_utf8(text)) return std::string(text);
  std::string repaired;
  while (!text.empty()) {
    const std::size_t length = utf8_character_length(text);
    repaired += length ? text.substr(0, length) : REPLACEMENT_CHARACTER;
    // Advancing at least one byte, even when no character was found, keeps the loop finite: a
    // stray byte that starts no accepted prefix becomes one REPLACEMENT_CHARACTER, and the next
    // byte is then tried on its own.
    text.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return repaired;
}

// Go's float syntax, which scrapers read: shortest round-trip digits, and
// NaN and infinities spelled as the format wants them.
std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // 32 bytes hold the shortest form of any double, so to_chars does not run out of room and
  // written.ptr marks the end of the digits; for example, 0.1 gives "0.1".
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

std::string number_text(std::uint64_t value) { return std::to_string(value); }

struct Label {
  std::string_view name;
  std::string_view value;
};

class Exposition {
 public:
  // Each family's two header lines must come before its samples, so every writer calls this before
  // its first sample.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  template <class Number>
  void sample(std::string_view name, std::initializer_list<Label> labels, Number value) {
    text_.append(name);
    // With no labels the sample is the bare name, as in "korvane_uptime_seconds 12"; otherwise it
    // is {a="x",b="y"}, the separator turning from a brace to a comma after the first label.
    if (labels.size()) {
      char separator = '{';
      for (const Label& label : labels) {
        text_.push_back(separator);
        text_.append(label.name).append("=\"").append(label_value(label.value)).append("\"");
        separator = ',';
      }
      text_.push_back('}');
    }
    // Number picks the number_text overload, so a caller holding an int casts it to double first.
    text_.append(" ").append(number_text(value)).append("\n");
  }

  template <class Number>
  void single(std::string_view name, std::string_view type, std::string_view help, Number value) {
    // A family with one unlabelled sample, used for plain counters and gauges.
    family(name, type, help);
    sample(name, {}, value);
  }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void write_pages(Exposition& out, const MetricsScrape& scrape) {
  // Keyed by (tone set, description), so the samples come out sorted and each pair appears once.
  // Loaded sets enter at 0 through try_emplace, which never overwrites; counted pages then
  // overwrite or add. Example: loaded A and B, counts A=5, gives A 5 and B 0, and a counted set no
  // longer loaded still shows.
  std::map<std::pair<std::string, std::string>, std::uint64_t> pages;
  for (const LoadedToneSet& loaded : scrape.loaded_tone_sets) {
    pages.try_emplace({loaded.toneset, loaded.description}, 0);
  }
  for (const PageCount& counted : scrape.counts.pages) pages[{counted.toneset, counted.description}] = counted.pages;
  out.family("korvane_pages_recognised_total", "counter",
             "Pages recognised, per tone set (section name and description).");
  for (const auto& [key, count] : pages) {
    out.sample("korvane_pages_recognised_total", {{"toneset", key.first}, {"description", key.second}}, count);
  }
}

// One counter family per outcome, one sample per kind.
template <std::size_t KINDS>
void write_outcomes(Exposition& out, std::string_view noun, std::string_view label,
                    const std::array<const char*, KINDS>& kinds, const std::array<SentAndFailed, KINDS>& tallies,
                    std::string_view help_sent, std::string_view help_failed) {
  // kinds[i] names the sample for tallies[i], so both arrays must list the kinds in one order; all
  // sent samples follow their family before the failed family starts.
  const std::string sent = "korvane_" + std::string(noun) + "_sent_total";
  out.family(sent, "counter", help_sent);
  for (std::size_t kind = 0; kind < KINDS; ++kind) out.sample(sent, {{label, kinds[kind]}}, tallies[kind].sent);
  const std::string failed = "korvane_" + std::string(noun) + "_failed_total";
  out.family(failed, "counter", help_failed);
  for (std::size_t kind = 0; kind < KINDS; ++kind) out.sample(failed, {{label, kinds[kind]}}, tallies[kind].failed);
}

void write_notices(Exposition& out, const MetricCounts& counts) {
  write_outcomes(out, "emails", "kind", MAIL_KIND_NAMES, counts.mails,
                 "E-mails sent, per recipient list of a page (text, mp3, amr), from the GUI (gui) or of the "
                 "input alarms (health); "
                 "one per send to a list, whatever its number of recipients.",
                 "E-mails that failed after all their attempts, per recipient list or from the GUI.");
  out.single("korvane_uploads_sent_total", "counter", "FTP uploads of a page group's recordings that succeeded.",
             counts.uploads.sent);
  out.single("korvane_uploads_failed_total", "counter", "FTP uploads of a page group's recordings that failed.",
             counts.uploads.failed);
  // Cast to double, so the double overload of number_text writes it.
  out.single("korvane_outbox_messages", "gauge",
             "Notices waiting in the outbox for a retry (e-mails, uploads, service audio alerts).",
             static_cast<double>(counts.outbox_messages));
  out.single("korvane_outbox_delivered_total", "counter", "Notices the outbox delivered at a retry.",
             counts.outbox_delivered);
  out.single("korvane_outbox_expired_total", "counter",
             "Notices the outbox dropped undelivered once older than outbox_hours.", counts.outbox_expired);
  write_outcomes(out, "service_requests", "request", SERVICE_REQUEST_NAMES, counts.service_requests,
                 "Paging-service alert requests the service accepted.",
                 "Paging-service alert requests that failed (an audio alert after all its attempts).");
  write_outcomes(out, "channel_notices", "channel", PAGE_CHANNEL_NAMES, counts.channel_notices,
                 "Events of a page (found, recorded) that one target of a page channel accepted.",
                 "Events of a page that one target of a page channel did not take after all their attempts.");
}

void write_input(Exposition& out, const MetricsScrape& scrape) {
  // An int fits both number_text overloads equally well and would not compile, hence the cast.
  out.single("korvane_input_peak_level", "gauge", "Peak sample of the last audio block read, 0 to 32767.",
             static_cast<double>(scrape.peak_level));
  out.single("korvane_input_frequency_hertz", "gauge",
             "Dominant frequency of the last block above the squelch threshold, 0 before the first.",
             scrape.frequency_hz);
  out.single("korvane_input_overflows_total", "counter",
             "Reads of the capture stream that reported input audio lost before them.", scrape.input_overflows);
  const MetricCounts& counts = scrape.counts;
  out.family("korvane_input_alarm_active", "gauge", "1 while the input-health alarm of this kind is raised, else 0.");
  // Both loops run over INPUT_ALARM_NAMES, so input_alarms_active and input_alarm_starts are read
  // at the same indexes as the names.
  for (std::size_t alarm = 0; alarm < INPUT_ALARM_NAMES.size(); ++alarm) {
    out.sample("korvane_input_alarm_active", {{"alarm", INPUT_ALARM_NAMES[alarm]}},
               counts.input_alarms_active[alarm] ? 1.0 : 0.0);
  }
  out.family("korvane_input_alarms_total", "counter", "Input-health alarms raised, per kind.");
  for (std::size_t alarm = 0; alarm < INPUT_ALARM_NAMES.size(); ++alarm) {
    out.sample("korvane_input_alarms_total", {{"alarm", INPUT_ALARM_NAMES[alarm]}}, counts.input_alarm_starts[alarm]);
  }
}

}  // namespace

std::string label_value(std::string_view value) {
  std::string escaped;
  for (const char c : as_utf8(value)) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string metrics_exposition(const MetricsScrape& scrape) {
  const MetricCounts& counts = scrape.counts;
  Exposition out;
  // build_info's one sample is always 1; the running build shows only in its version label.
  out.family("korvane_build_info", "gauge", "Always 1; the version label names the running build.");
  out.sample("korvane_build_info", {{"version", scrape.version}}, 1.0);
  out.single("korvane_start_time_seconds", "gauge", "When the process started, in seconds since the epoch.",
             counts.start_time_seconds);
  out.single("korvane_uptime_seconds", "gauge", "Seconds since the process started.", counts.uptime_seconds);
  write_pages(out, scrape);
  out.single("korvane_alert_tasks_running", "gauge", "Alert tasks running now (recording or dispatching a page).",
             static_cast<double>(counts.alert_tasks_running));
  write_notices(out, counts);
  write_input(out, scrape);
  out.single("korvane_tone_reloads_total", "counter",
             "Reloads of the tone file (periodic, after a save, from the GUI), whatever their outcome.",
             counts.tone_reloads);
  out.single("korvane_tone_reload_failures_total", "counter",
             "Tone reloads that failed and left the tone sets in use as they were.", counts.tone_reload_failures);
  return out.take();
}

}  // namespace korvane
