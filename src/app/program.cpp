/*
 * Wires the shared Program into the modules' context structs: the outbox's retries, tone reloads
 * with their online sync, and the detection loop's callbacks. Each callback captures program by
 * reference and copies the settings when it runs. A change made from the GUI therefore takes
 * effect at the next call without rebuilding any context. The input-alarm mails, unknown-page
 * clips and tone refreshes the loop triggers are handed to spawn, so the loop does not wait for
 * them.
 */
#include "app/program.hpp"

#include "alert/page_channels.hpp"
#include "alert/unknown_pages_heard.hpp"
#include "app/audio_setup.hpp"
#include "app/desktop_setup.hpp"
#include "app/redundancy_setup.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "detect/unheard_tones.hpp"
#include "notify/http_fetch.hpp"
#include "notify/outbox_delivery.hpp"
#include "notify/smtp.hpp"

namespace korvane {

namespace {

// The loaded Description of a tone set; empty when a reload removed it.
std::string description_of(const ToneTables& tables, const std::string& toneset) {
  // Looked up when the page is counted, in the snapshot current at that moment.
  const std::optional<ToneSet> set = tone_set_named(tables, toneset);
  return set ? set->Description : std::string();
}

// One mail per alarm start to health_emails, as a task: the loop never
// waits for a mail server.
void mail_input_alarm(Program& program, const InputAlarmChange& change) {
  const Settings settings = program.settings.copy();
  // Only an alarm's start sends mail; its end, or an empty recipient list, sends nothing.
  if (!change.started || settings.health_emails.empty()) return;
  // For example, instance_id "North" gives a subject that begins "Korvane North input alarm: ".
  const std::string station = settings.instance_id.empty() ? "Korvane" : "Korvane " + settings.instance_id;
  const std::string subject = station + " input alarm: " + alarm_name(change.alarm);
  const std::string body = change.text + " at " + display_time_now() + ".\n";
  // The sender logs what it sent or why it could not.
  spawn(program.log, [&program, to = settings.health_emails, subject, body] {
    const SendResult sent = mail(program.settings, program.log, to, subject, body, "");
    // The metric counts a send as good only when the status is sent; every other status counts as
    // a failure.
    program.metrics.count_mail(MailKind::health, sent.status == SendStatus::sent);
  });
}

// Listed at once; its clip and the tone set measured on it follow once the
// audio after it has come.
void list_unknown_page(Program& program, const UnknownPage& page) {
  // The returned id is how set_clip later finds this entry once the clip exists.
  const std::uint64_t id = program.unknown_pages.add(page);
  // The channel is read now, on the calling thread, so the clip uses the channel in force when the
  // page was listed.
  const AudioChannel channel = audio_channel_named(program.settings.copy().audio_channel);
  spawn(program.log, [&program, page, id, channel] {
    const std::filesystem::path folder = std::filesystem::path(AUDIO_FOLDER) / UNKNOWN_CLIPS_FOLDER;
    // A failure is only logged; the entry stays listed without a clip or a measured tone set.
    try {
      const std::string clip = write_unknown_page_clip(program.timeline, page, channel, folder);
      program.unknown_pages.set_clip(id, clip, tone_set_from_clip(folder / clip));
    } catch (const std::exception& failure) {
      program.log.line("the clip of the unknown page heard at " + display_time(page.start) +
                       " could not be made: " + exception_details(failure));
    }
  });
}

}  // namespace

OutboxHooks outbox_hooks(Program& program) {
  return OutboxHooks{
      .attempt =
          [&program](OutboxMessage& message) {
            // The webhook list is worked out per attempt from the current tones and settings, so a
            // reload or a settings change applies to later retries.
            const auto webhooks = [&program] {
              return webhook_urls_in_use(*program.tones.current(), program.settings.copy().webhook_urls);
            };
            return attempt_outbox_message(
                program.settings, program.log,
                {.service = program.service, .webhook_urls = webhooks, .mqtt = program.mqtt.get()}, message);
          },
      .finished = [&program](const OutboxMessage& message,
                             bool delivered) { count_outbox_outcome(program.metrics, message, delivered); },
      .hours = [&program] { return program.settings.copy().outbox_hours; },
  };
}

void save_settings(Program& program) {
  // std::optional::value throws bad_optional_access when no vault is open, so this applies only
  // once config.cfg has been read.
  write_config(program.settings, CONFIG_FILE, program.vault.value());
  // The tray text is renewed only after the write returns; a failed write throws before this line.
  renew_tray_text(program);
}

ToneReload tone_reload(Program& program) {
  // The second argument reports true while any alert is in the alert list.
  ToneReload reload{program.tones, [&alerts = program.alerts] { return !alerts.empty(); }, program.log};
  reload.metrics = &program.metrics;
  reload.loaded = [&program](const ToneSnapshot& tones) {
    warn_never_heard_tone_sets(tones, program.log, program.settings.copy().tone_offset);
  };
  // Fetching needs no program state, so this lambda captures nothing.
  reload.remote.fetch = [](const std::string& url, const std::string& proxy) {
    return fetch_file(HttpFetch{.url = url, .proxy = proxy});
  };
  reload.sync = ToneSync{
      .run_query = [&program](const std::string& query,
                              const std::string& api_key) { return run_query(program.service, program.log, query, api_key); },
      .update_interval = [&program] { return program.settings.copy().update_interval; },
      .adopt_update_interval =
          [&program](double minutes) {
            // An interval the sync adopts is saved at once, so it survives a restart.
            program.settings.change([minutes](Settings& settings) { settings.update_interval = minutes; });
            save_settings(program);
          },
  };
  return reload;
}


LoopContext loop_context(Program& program) {
  return LoopContext{
      .settings = program.settings,
      .log = program.log,
      .capture = program.capture,
      .tones = program.tones,
      .arming = program.arming,
      .readings = program.readings,
      .start_tone_refresh =
          [&program](const std::string& ozl_api_key) {
            // Each refresh moves its own freshly built ToneReload into the task, so concurrent
            // refreshes never share one.
            spawn(program.log,
                  [reload = tone_reload(program), ozl_api_key] { sync_and_reload_tones(reload, ozl_api_key); });
          },
      .start_alert =
          [&program](const std::string& toneset, const PageHeard& page) {
            // The page is counted before its task starts, so the metric records it even if the
            // alert fails later.
            program.metrics.count_page(toneset, description_of(program.tones, toneset));
            start_alert_task(program.alert_context, toneset, page);
          },
      .reopen_input = [&program] { reopen_audio_input(program); },
      .check_instances_when_due = instances_check(program),
      .block_read = [&program] { program.service_manager.block_read(); },
      .input_alarm_changed =
          [&program](const InputAlarmChange& change) {
            // The metrics see both the start and the end of an alarm; mail_input_alarm then acts
            // only on starts.
            program.metrics.input_alarm_changed(change.alarm, change.started);
            mail_input_alarm(program, change);
          },
      .unknown_page_heard = [&program](const UnknownPage& page) { list_unknown_page(program, page); },
      .recordings_in_use = [&program] { return program.outbox.recordings_in_use(); },
  };
}

}  // namespace korvane
