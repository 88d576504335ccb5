// The texts of a page: the file stem and audio file names of its recording,
// the e-mail subject and body filled from their templates, the daily
// exclusion window and the recipient lists it filters. Everything here is a
// pure function of its arguments: the moment is passed in, and local time is
// the process's time zone. The operator's shell commands are filled by
// command_text.hpp, which quotes what it inserts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvane {

class Logger;

// The description with every blank turned into "_", then "_", then the
// local time of `alert_time` as "%Y_%m_%d_%H_%M_%S" (seconds cut). A
// description too long for a file name is cut at a character boundary, so
// that the stem and its extension fit 255 bytes.
std::string file_stem(std::string_view description, double alert_time);
// Whether file_stem keeps the whole description.
bool fits_file_names(std::string_view description);

// The three audio files of one page.
struct PageFiles {
  std::string mp3, amr, wav;
};

// stem + ".mp3", ".amr", ".wav": the names a before-record body shows.
PageFiles bare_file_names(std::string_view stem);
// "./audio/" + stem + ".mp3", ...: where the files are, relative to the
// working directory.
PageFiles audio_paths(std::string_view stem);

// One placeholder's every occurrence in a text replaced by a value.
using InsertValue = std::function<std::string(std::string_view text, std::string_view placeholder,
                                              std::string_view value)>;

// "[d]", "[mp3]", "[amr]", "[wav]", then "[t]" inserted in that order, each
// step on the text the previous one left; "[t]" is `time` as
// "%H:%M:%S on %m/%d/%y" local. E-mail texts and command lines share it.
std::string fill_placeholders(std::string_view text_template, std::string_view description,
                              const PageFiles& files, double time, const InsertValue& insert);

// fill_placeholders inserting the values as they are. Other bracketed words
// stay as typed.
std::string fill_text(std::string_view text_template, std::string_view description,
                      const PageFiles& files, double time);
// A subject takes only "[d]" and then "[t]".
std::string fill_subject(std::string_view subject_template, std::string_view description,
                         double time);

// Whether `now` lies strictly inside today's window from `exclude_from` to
// `exclude_to` (each "HH:MM", local; a window with from later than to spans
// midnight; equal bounds are no window). Logs the two bounds and now, a line
// each. A bound that is not a time of day logs the failure's details and
// answers false, so that nobody is excluded.
bool exclusion_window_open(std::string_view exclude_from, std::string_view exclude_to, double now,
                           Logger& log);

// A recipient list as it goes to the sender. Outside the window the list
// stays as typed, with a trailing "," when not empty. Inside it, the list's
// addresses (trimmed, empty ones dropped) are kept unless one of the
// `exclude_emails` items holding "@" names the same address, compared
// whole and regardless of ASCII case, and are joined with "," and no blanks.
std::string filter_recipients(std::string_view list, bool window_open,
                              std::string_view exclude_emails);

}  // namespace korvane
