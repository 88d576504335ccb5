/*
 * Turns each section of a parsed tone file into a ToneSet record. read_tone_set names the record
 * after its section, sanitises its Description and decides from the section name whether it is a
 * long tone. It then fills the tone fields, the exclusion window and the action fields, in that
 * order. Numeric keys with a range go through limited_real, which takes the file's value or a
 * fallback and clamps it. read_tone_sets does this for every section in file order and collects
 * the Descriptions alongside.
 */
#include "tones/tone_set.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/settings_file.hpp"

namespace korvane {

namespace {

// Each character listed here becomes "_" in sanitise_description, looked up one character at a
// time.
constexpr std::string_view FILE_NAME_UNSAFE = ".!,;:$%^&*|()?/\\<>";

// A value outside the range is pulled to the nearer end, and a missing one takes the fallback:
// record_seconds 300 gives 120, atonelength 0.1 gives 0.2, and a missing record_seconds gives 15.
double limited_real(const SettingsFile& file, const std::string& section, std::string_view key,
                    double fallback, double lowest, double highest) {
  return std::clamp(file.find_real(section, key).value_or(fallback), lowest, highest);
}

// Lowercases a copy (the unsigned char cast keeps std::tolower defined for bytes above 127), so
// "LongTone2" and "xLONG" both name long-tone sections.
bool names_long_tone(std::string_view section) {
  std::string lower(section);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("long") != std::string::npos;
}

// Only the keys of the set's own kind are read, so a long-tone section needs no atone or btone,
// and a two-tone section needs no longtone; the other kind's fields keep their struct defaults.
void read_tones(const SettingsFile& file, const std::string& section, ToneSet& set) {
  if (set.is_long) {
    set.Longtone = file.get_real(section, "longtone");
    set.Longtonelength = limited_real(file, section, "longtonelength", 6, 0.2, 8);
    return;
  }
  set.Atone = file.get_real(section, "atone");
  set.Atonelength = limited_real(file, section, "atonelength", 0.6, 0.2, 4);
  set.gaplength = file.find_real(section, "gaplength").value_or(0);
  set.Btone = file.get_real(section, "btone");
  set.Btonelength = limited_real(file, section, "btonelength", 0.6, 0.2, 4);
}

// The two ends of the e-mail exclusion window only make sense together: when
// either is missing, neither is used.
void read_exclusion_window(const SettingsFile& file, const std::string& section, ToneSet& set) {
  // find_text tells a missing key from an empty value; only a missing one drops the window.
  const auto from = file.find_text(section, "exclude_from");
  const auto to = file.find_text(section, "exclude_to");
  if (!from || !to) return;
  // A key that is present but empty counts as "00:00".
  set.exclude_from = from->empty() ? "00:00" : *from;
  set.exclude_to = to->empty() ? "00:00" : *to;
}

void read_actions(const SettingsFile& file, const std::string& section, ToneSet& set) {
  // A missing text key becomes the empty string.
  auto text = [&](std::string_view key) { return file.find_text(section, key).value_or(""); };
  set.ignore_after = file.find_real(section, "ignore_after").value_or(-1);
  set.alert_command = text("alert_command");
  set.post_email_command = text("post_email_command");
  set.playback_during_record = file.find_int(section, "playback_during_record").value_or(0);
  set.record_delay = file.find_real(section, "record_delay").value_or(0);
  set.email_body = text("email_body");
  set.email_subject = text("email_subject");
  // An empty subject, whether written empty or missing, falls back to the default text.
  if (set.email_subject.empty()) set.email_subject = "[d] Page Received at [t]";
  set.record_seconds = limited_real(file, section, "record_seconds", 15, 0, 120);
  set.tone_tolerance = limited_real(file, section, "tone_tolerance", 0.02, 0.01, 0.1);
  set.release_time = limited_real(file, section, "release_time", 0, 0, 15);
  set.ozl_tone_id = text("ozl_tone_id");
  set.ozl_subscriber_id = text("ozl_subscriber_id");
  set.mp3_Emails = text("mp3_emails");
  set.amr_Emails = text("amr_emails");
  set.text_Emails = text("text_emails");
  // Unlike the subject, an empty value is kept: it means no text e-mail.
  set.text_email_send = file.find_text(section, "text_email_send").value_or("before record");
  // The meaning comes from the exact spelling, so "Before record" gives neither, while
  // text_email_send keeps the spelling as written.
  set.text_email_time = text_email_time_named(set.text_email_send);
  set.exclude_emails = text("exclude_emails");
  set.webhook_urls = text("webhook_urls");
  set.push_services = text("push_services");
  set.pushover_priority = text("pushover_priority");
  set.ntfy_priority = text("ntfy_priority");
}

}  // namespace

// Case-sensitive, whole-word comparison.
TextEmailTime text_email_time_named(std::string_view word) {
  if (word == "before record") return TextEmailTime::before_record;
  if (word == "after record") return TextEmailTime::after_record;
  if (word == "both") return TextEmailTime::both;
  return TextEmailTime::neither;
}

// Replaces characters in place on a copy, keeping its length: "A/B:\tC" becomes "A_B_ C".
std::string sanitise_description(std::string_view description) {
  std::string clean(description);
  for (char& c : clean) {
    if (FILE_NAME_UNSAFE.find(c) != std::string_view::npos) {
      c = '_';
    } else if (c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return clean;
}

ToneSet read_tone_set(const SettingsFile& file, const std::string& section) {
  ToneSet set;
  set.name = section;
  set.Description = sanitise_description(file.get_text(section, "description"));
  // is_long must be set before read_tones, which uses it to choose which tone keys to read.
  set.is_long = names_long_tone(section);
  read_tones(file, section, set);
  read_exclusion_window(file, section, set);
  read_actions(file, section, set);
  return set;
}

// An exception from any read_tone_set passes straight out, so no partial load is returned.
ToneSetLoad read_tone_sets(const SettingsFile& file) {
  ToneSetLoad load;
  for (const std::string& section : file.sections()) {
    load.tone_sets.push_back(read_tone_set(file, section));
    load.Descriptions.push_back(load.tone_sets.back().Description);
  }
  return load;
}

}  // namespace korvane
