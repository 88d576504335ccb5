// The dispatch at the end of an alert task: for every entry still to
// dispatch, in group order, the service audio alert, the delayed re-arm of
// its tone set, the MP3 and AMR e-mails (waited for), the post-e-mail
// command, the after-record text e-mail, the tracking line and the WAV
// deletion, each step guarded on its own; then the FTP upload of the group's
// MP3 files and the withdrawal of the group, which happens whatever failed.
// The service audio alert, a task of its own, is the only step that waits
// for the prealert's id: neither the dispatch nor the e-mails do. The AMR
// file may still be in the making: only the steps that need it wait for it
// (the AMR e-mail, the post-e-mail command, which may name it, and the WAV
// deletion, as the AMR encoder reads the WAV file).
#pragma once

#include <string>

#include "alert/alert_list.hpp"

namespace korvane {

struct AlertContext;
class AmrInProgress;
class Logger;

// The id that `entry`'s service audio alert carries: its prealert's, waited
// for until its answer is due. None when the prealert failed or was not
// sent, and none, with a line logged, when its answer is overdue.
PrealertAnswer::Id awaited_prealert_id(Logger& log, const AlertEntry& entry);

// `own` is the task's whole group, `to_dispatch` what the duplicate check
// left of it, `alert_time` the task's own (its first entry's), `wav` the
// task's recording and `amr` the making of its AMR files.
void dispatch(AlertContext& context, const AlertGroup& own, const AlertGroup& to_dispatch, double alert_time,
              const std::string& wav, const AmrInProgress& amr);

}  // namespace korvane
