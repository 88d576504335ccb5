// The operator's command lines (alert_command, post_email_command) filled
// for one page. The filled line still goes whole to the system shell, so
// the operator's pipes, redirections, quotes and variables keep working;
// each inserted value (description, audio paths, time) is quoted for the
// place in the line where it lands, so that the shell always reads it as
// plain text and it can never run a command of its own.
#pragma once

#include <string>
#include <string_view>

#include "alert/alert_texts.hpp"

namespace korvane {

// Replaces "[d]", "[mp3]", "[amr]", "[wav]", then "[t]" (`time` as
// "%H:%M:%S on %m/%d/%y" local), every occurrence, each step on the line
// the previous one left. Where a placeholder lands:
//   outside quotes      one single-quoted word:  'Engine 5'  (' as '\'')
//   inside "..."        a backslash before each $ ` " and backslash
//   inside '...'        each ' closed and reopened as '\''
//   inside `...`        quoted for its place in the inner command, then
//                       escaped as the backquotes require
//   in a comment or a here-document body: as plain text, a line break as a
//                       blank, $ ` \ escaped where the body expands them;
//                       a body line that only the value makes the body's
//                       delimiter gets a blank at its end, so the body ends
//                       where the operator wrote it
// A "\" or "$" of the template right before a placeholder is kept but
// cannot combine with the value ("\" becomes a line continuation, "$" is
// escaped). A line the shell may read otherwise than this scanner (one left
// unfinished: an open quote, substitution or here-document; a "case"; an
// unmatched ")"; a here-document delimiter with "$" or "`") still gets its
// values quoted, but each first loses every character but letters, digits,
// non-ASCII and " _.,:/@+=%-" (the rest become "_"), so that a misread
// place cannot give them meaning either.
std::string fill_command(std::string_view command_template, std::string_view description,
                         const PageFiles& files, double time);

}  // namespace korvane
