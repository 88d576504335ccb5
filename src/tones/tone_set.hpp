// The tone set reader: one section of a tone file (tones.cfg or the same
// format from elsewhere) into one ToneSet record, with every default and
// limit applied. It reads only the parsed file it is given; where the file
// comes from and how records replace the ones in use is tone_tables.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class SettingsFile;

// When a tone set's text e-mail goes out: text_email_send "before record",
// "after record" or "both"; any other word, an empty one included, sends it
// at neither time (a backup still sends it after the recording).
enum class TextEmailTime { before_record, after_record, both, neither };

// Only the exact words name a time; any other is neither.
TextEmailTime text_email_time_named(std::string_view word);

inline bool text_email_before_record(TextEmailTime time) {
  return time == TextEmailTime::before_record || time == TextEmailTime::both;
}
inline bool text_email_after_record(TextEmailTime time) {
  return time == TextEmailTime::after_record || time == TextEmailTime::both;
}

// One tone set. Field names are the tone file's key names. Records are built
// once per load and never changed afterwards. The long-tone fields of a
// two-tone set (and the reverse) keep their defaults and are not used.
struct ToneSet {
  std::string name;      // section name
  bool is_long = false;  // the section name holds "long" in any case
  std::string Description;
  double Longtone = 0;        // Hz
  double Longtonelength = 6;  // s, 0.2 to 8
  double Atone = 0;           // Hz
  double Atonelength = 0.6;   // s, 0.2 to 4
  double gaplength = 0;       // s, not limited here
  double Btone = 0;           // Hz
  double Btonelength = 0.6;   // s, 0.2 to 4
  std::string exclude_from = "00:00";
  std::string exclude_to = "00:00";
  double ignore_after = -1;  // s; -1 re-arms at once
  std::string alert_command;
  std::string post_email_command;
  long long playback_during_record = 0;
  double record_delay = 0;  // s
  std::string email_body;
  std::string email_subject = "[d] Page Received at [t]";
  double record_seconds = 15;   // 0 to 120
  double tone_tolerance = 0.02; // fraction, 0.01 to 0.1
  double release_time = 0;      // s, 0 to 15
  std::string ozl_tone_id;
  std::string ozl_subscriber_id;
  std::string mp3_Emails;
  std::string amr_Emails;
  std::string text_Emails;
  std::string text_email_send = "before record";  // as the file spells it; the alert logs it so
  TextEmailTime text_email_time = TextEmailTime::before_record;  // what text_email_send means
  std::string exclude_emails;
  std::string webhook_urls;       // comma-separated; empty: those of config.cfg
  std::string push_services;      // comma-separated names; empty: every one set up in config.cfg; "none"
  std::string pushover_priority;  // -2 to 2; empty: config.cfg's
  std::string ntfy_priority;      // 1 to 5; empty: config.cfg's
};

// The records of a whole tone file in file order, with the sanitised
// Description of each in the same order.
struct ToneSetLoad {
  std::vector<ToneSet> tone_sets;
  std::vector<std::string> Descriptions;
};

// The 18 characters that file names and mail texts cannot carry become "_";
// tabs and line breaks become blanks.
std::string sanitise_description(std::string_view description);

// Fails with SettingsError when a required key (Description; Longtone, or
// Atone and Btone) is missing or unreadable. Optional keys never fail.
ToneSet read_tone_set(const SettingsFile& file, const std::string& section);

// Every section in file order; the first tone set that fails fails the load.
ToneSetLoad read_tone_sets(const SettingsFile& file);

}  // namespace korvane
