#include "alert/dispatch.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "alert/alert_redundancy.hpp"
#include "alert/alert_task.hpp"
#include "alert/alert_texts.hpp"
#include "alert/command_text.hpp"
#include "alert/conversion.hpp"
#include "alert/page_channels.hpp"
#include "alert/recent_pages.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/process.hpp"
#include "detect/matching.hpp"
#include "notify/outbox.hpp"
#include "notify/outbox_delivery.hpp"
#include "notify/paging_service.hpp"
#include "notify/push_presets.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {

namespace {

// A step that fails is logged; the next steps and entries still run.
template <class Step>
void guarded(Logger& log, Step&& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
  } catch (...) {
    log.line(current_exception_details());
  }
}

// An ignore_after of -1 (unset) re-arms at once; the delay is then the
// whole number 0, printed as such.
RearmDelay rearm_delay(double ignore_after) {
  if (ignore_after == -1) return 0LL;
  return ignore_after;
}

struct Recipients {
  std::string mp3;
  std::string amr;
  std::string text;
};

class EntryDispatch {
 public:
  EntryDispatch(AlertContext& context, const AlertEntry& entry, ToneSet set, double alert_time,
                const std::string& wav, const AmrInProgress& amr)
      : c_(context),
        entry_(entry),
        set_(std::move(set)),
        alert_time_(alert_time),
        task_wav_(wav),
        amr_(amr),
        paths_(audio_paths(file_stem(entry.description, entry.alert_time))),
        settings_(context.settings.copy()) {}

  void run() {
    guarded(c_.log, [&] { prepare_recipients(); });
    guarded(c_.log, [&] { fill_texts(); });
    guarded(c_.log, [&] { start_audio_alert(); });
    c_.log.line("entry");
    c_.log.line(printed(entry_));
    guarded(c_.log, [&] { start_rearm(); });
    guarded(c_.log, [&] { body_ = with_role_line(c_.redundancy, c_.log, body_); });
    guarded(c_.log, [&] { mp3_sent_ = send_mp3(); });
    guarded(c_.log, [&] { start_recorded_event(); });
    guarded(c_.log, [&] { amr_sent_ = send_amr(); });
    guarded(c_.log, [&] { start_post_email_command(); });
    guarded(c_.log, [&] { start_text_email(); });
    if (mp3_sent_ && amr_sent_) guarded(c_.log, [&] { track_dispatched(c_.redundancy, entry_, alert_time_); });
    if (settings_.keep_wav == 0 && !waits_in_outbox(task_wav_)) {
      amr_.wait();
      delete_wav(c_.log, task_wav_);
    }
  }

 private:
  std::string list_name(std::string_view key) const { return std::string(key) + " of " + entry_.description; }

  void prepare_recipients() {
    const bool window = exclusion_window_open(set_.exclude_from, set_.exclude_to, now_seconds(), c_.log);
    recipients_ = {filter_recipients(set_.mp3_Emails, window, set_.exclude_emails),
                   filter_recipients(set_.amr_Emails, window, set_.exclude_emails),
                   filter_recipients(set_.text_Emails, window, set_.exclude_emails)};
  }

  void fill_texts() {
    body_ = fill_text(set_.email_body, entry_.description, paths_, entry_.alert_time);
    subject_ = fill_subject(set_.email_subject, entry_.description, entry_.alert_time);
  }

  // Given the MP3 path even without the encoder, as the upload is. The
  // task, not the dispatch, waits for the prealert's id.
  void start_audio_alert() {
    if (settings_.ozl_api_key.empty() || set_.ozl_tone_id.empty()) return;
    start_notice([&service = c_.service, &log = c_.log, &metrics = c_.metrics, outbox = c_.outbox,
                  tone_id = set_.ozl_tone_id, alert_time = alert_time_, mp3 = paths_.mp3, key = settings_.ozl_api_key,
                  entry = entry_] {
      const PrealertId id = awaited_prealert_id(log, entry);
      return audioalert_or_queue(outbox, service, log, metrics, tone_id, alert_time, mp3, key, id).status;
    });
  }

  // After the MP3 e-mails, which wait for the file.
  void start_recorded_event() {
    const bool mqtt = c_.mqtt != nullptr && !settings_.mqtt_url.empty();
    const bool push = std::ranges::any_of(push_services_of(set_.push_services, settings_), [](PushService service) {
      return takes_event(service, PageEventKind::recorded);
    });
    if (!mqtt && !push && webhook_urls_of(set_.webhook_urls, settings_.webhook_urls).empty()) return;
    const PageEvent event =
        page_event(PageEventKind::recorded, entry_, settings_.instance_id, c_.redundancy.redundant_delay, paths_.mp3);
    start_event_notices(c_, {entry_}, set_, event);
  }

  // A notice of this entry as a task of its own; `send` returns how it went.
  template <class Send>
  void start_notice(Send send) {
    start_page_notice(c_.recent, {entry_}, c_.start_task, std::move(send));
  }

  void start_rearm() {
    c_.start_rearm([&tones = c_.tones, &arming = c_.arming, &log = c_.log,
                    delay = rearm_delay(set_.ignore_after), name = entry_.toneset] {
      reset_tones(tones, arming, log, delay, name);
    });
  }

  // Queued in the outbox counts as handed over, like sent.
  bool send(const std::string& recipients, const std::string& attach, std::string_view list, MailKind kind) {
    const PageNotice notice(c_.recent, {entry_});
    SendResult result;
    try {
      result = mail_or_queue(c_.outbox, c_.settings, c_.log, c_.metrics, kind, recipients, subject_, body_, attach,
                             list_name(list));
    } catch (...) {
      notice.end(SendStatus::failed);
      throw;
    }
    notice.end(result.status);
    return result.handed_over();
  }

  // A notice that cannot go out at all.
  void not_sent() const { PageNotice(c_.recent, {entry_}).end(SendStatus::failed); }

  // A recording the outbox still has to send stays until it is sent.
  bool waits_in_outbox(const std::string& path) const {
    return c_.outbox != nullptr &&
           c_.outbox->recordings_in_use().contains(std::filesystem::path(path).filename().string());
  }

  // Without the encoder the WAV goes to the MP3 list, but never counts as
  // sent: backups then dispatch the page too.
  bool send_mp3() {
    if (recipients_.mp3.empty()) return true;
    if (c_.ffmpeg) return send(recipients_.mp3, paths_.mp3, "mp3_emails", MailKind::mp3);
    c_.log.line("ffmpeg not found, sending as WAV file instead of mp3");
    send(recipients_.mp3, paths_.wav, "mp3_emails", MailKind::mp3);
    return false;
  }

  bool send_amr() {
    if (recipients_.amr.empty()) return true;
    if (c_.ffmpeg) {
      amr_.wait();
      return send(recipients_.amr, paths_.amr, "amr_emails", MailKind::amr);
    }
    c_.log.line("ffmpeg not found, AMR email not sent!");
    not_sent();
    return false;
  }

  // [t] is the task's time, the group's first page, not this entry's own.
  // The command may hand the AMR file ([amr]) on, so it starts once that is made.
  void start_post_email_command() {
    if (set_.post_email_command.empty()) return;
    amr_.wait();
    start_shell_command(fill_command(set_.post_email_command, entry_.description, paths_, alert_time_));
  }

  // A backup sends its text e-mail here, whatever text_email_send says.
  void start_text_email() {
    const bool after = text_email_after_record(set_.text_email_time);
    if (recipients_.text.empty() || !(c_.redundancy.is_backup() || after)) return;
    start_notice([&settings = c_.settings, &log = c_.log, &metrics = c_.metrics, outbox = c_.outbox,
                  recipients = recipients_.text, subject = subject_, body = body_, list = list_name("text_emails")] {
      return mail_or_queue(outbox, settings, log, metrics, MailKind::text, recipients, subject, body, "", list).status;
    });
  }

  AlertContext& c_;
  const AlertEntry& entry_;
  const ToneSet set_;
  const double alert_time_;
  const std::string& task_wav_;
  const AmrInProgress& amr_;
  const PageFiles paths_;
  const Settings settings_;
  Recipients recipients_;
  std::string subject_;
  std::string body_;
  bool mp3_sent_ = false;
  bool amr_sent_ = false;
};

// The upload is a notice of every dispatched page of the group.
void start_upload(AlertContext& context, const AlertGroup& own, const AlertGroup& to_dispatch) {
  const Settings settings = context.settings.copy();
  if (settings.upload_ftp_server.empty() || !settings.upload_ftp_port || settings.upload_ftp_username.empty() ||
      settings.upload_ftp_password.empty()) {
    return;
  }
  context.log.line("FTP UPLOAD STARTS HERE");
  std::vector<std::string> files;
  for (const AlertEntry& entry : own) files.push_back(audio_paths(file_stem(entry.description, entry.alert_time)).mp3);
  start_page_notice(context.recent, to_dispatch, context.start_task,
                    [&log = context.log, &metrics = context.metrics, outbox = context.outbox, settings, files] {
                      return upload_or_queue(outbox, log, metrics, settings, files).status;
                    });
}

}  // namespace

PrealertAnswer::Id awaited_prealert_id(Logger& log, const AlertEntry& entry) {
  if (entry.prealert.wait()) return entry.prealert.id();
  log.line("no answer to the prealert of " + entry.description + " in time - the audio alert goes without its id");
  return std::nullopt;
}

void dispatch(AlertContext& context, const AlertGroup& own, const AlertGroup& to_dispatch, double alert_time,
              const std::string& wav, const AmrInProgress& amr) {
  for (const AlertEntry& entry : to_dispatch) {
    context.recent.dispatching(entry);
    guarded(context.log, [&] {
      std::optional<ToneSet> set = tone_set_named(context.tones, entry.toneset);
      if (!set) {
        context.recent.failed(entry);
        throw Failure("tone set " + entry.toneset + " is no longer loaded; its page is not dispatched");
      }
      EntryDispatch(context, entry, std::move(*set), alert_time, wav, amr).run();
    });
  }
  if (!to_dispatch.empty()) guarded(context.log, [&] { start_upload(context, own, to_dispatch); });
  for (const AlertEntry& entry : to_dispatch) context.recent.dispatched(entry);
  const std::string listed = context.alerts.withdraw(own);
  context.log.line("RETURNING AND REMOVING STUFF HERE");
  context.log.line(listed);
}

}  // namespace korvane
