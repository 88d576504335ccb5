#include "alert/alert_task.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "alert/alert_list.hpp"
#include "alert/alert_texts.hpp"
#include "alert/command_text.hpp"
#include "alert/conversion.hpp"
#include "alert/dispatch.hpp"
#include "alert/page_channels.hpp"
#include "alert/recent_pages.hpp"
#include "alert/recording.hpp"
#include "alert/wav_file.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/number_format.hpp"
#include "core/operator_screen.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "detect/audio_system.hpp"
#include "detect/capture.hpp"
#include "detect/estimator.hpp"
#include "detect/tone_arming.hpp"
#include "notify/mqtt_station.hpp"
#include "notify/outbox_delivery.hpp"
#include "notify/paging_service.hpp"
#include "notify/smtp.hpp"
#include "tones/tone_tables.hpp"

namespace korvane {

namespace {

constexpr double WINDOW_SECONDS = 0.2;      // 2 buffers, 0.186 s
constexpr int AUDIO_WAIT_WINDOWS = 50;      // 9.29 s
constexpr double QUIET_WINDOWS_PER_SECOND = 5;
constexpr int SILENCE_WAIT_WINDOWS = 300;   // 55.7 s
// Beyond the prealert request's own limit, for its task to start and answer
// on a busy machine.
constexpr long PREALERT_ANSWER_MARGIN_SECONDS = 60;

// A recording that another task adopted: it ends without a word more.
struct Killed {};

std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

std::int16_t largest(std::span<const std::int16_t> samples) {
  return samples.empty() ? std::int16_t{0} : *std::max_element(samples.begin(), samples.end());
}

class AlertTask {
 public:
  // The task keeps the snapshot it found its tone set in, so a reload cannot
  // change the tone set under it.
  AlertTask(AlertContext& context, std::shared_ptr<const ToneSnapshot> tones, std::size_t position,
            const PageHeard& page)
      : c_(context),
        tones_(std::move(tones)),
        set_(tones_->tone_sets()[position]),
        position_(position),
        alert_time_(page.captured_end),
        first_block_(page.next_block),
        stacked_tone_start_(alert_time_),
        stem_(file_stem(set_.Description, alert_time_)),
        fname_(audio_paths(stem_).wav),
        subject_(fill_subject(set_.email_subject, set_.Description, alert_time_)),
        before_record_body_(fill_text(set_.email_body, set_.Description, bare_file_names(stem_), alert_time_)) {}

  void run() {
    c_.arming.disable(*tones_, set_.name);
    own_ = {AlertEntry{set_.name, set_.Description, alert_time_, start_prealert()}};
    const std::string listed = c_.alerts.register_group(own_);
    c_.recent.received(own_.front());
    c_.log.line("starting new alert");
    c_.log.line(printed(own_));
    c_.log.line(listed);
    if (!fits_file_names(description())) {
      c_.log.line("the description of tone set " + set_.name + " is too long for a file name: its recording is " +
                  fname_);
    }
    try {
      open_record_stream();
      run_recorded();
    } catch (const Killed&) {
      // The adopting task records, dispatches and withdraws this page.
    } catch (...) {
      c_.log.line(current_exception_details());
      if (recorder_) recorder_->close();
      for (const AlertEntry& page : own_) c_.recent.failed(page);
      withdraw_quietly();
    }
  }

 private:
  const std::string& description() const { return set_.Description; }
  std::string now_text() const { return description() + " " + display_time_now(); }

  // A task of its own: a slow service must delay neither the recording nor
  // the before-record e-mail. Its answer reaches every copy of the entry
  // whenever it comes; the audio alert waits for it until it is due.
  PrealertAnswer start_prealert() {
    const std::string key = c_.settings.copy().ozl_api_key;
    if (key.empty() || set_.ozl_tone_id.empty()) return std::nullopt;
    const auto due = PrealertAnswer::Clock::now() +
                     std::chrono::seconds(request_limit_seconds(c_.service) + PREALERT_ANSWER_MARGIN_SECONDS);
    const PrealertAnswer answer = PrealertAnswer::awaited(due);
    try {
      c_.start_task([&service = c_.service, &log = c_.log, &metrics = c_.metrics, tone_id = set_.ozl_tone_id,
                     alert_time = alert_time_, key, answer] {
        const PrealertId id = send_prealert(service, log, tone_id, alert_time, key);
        metrics.count_service_request(ServiceRequest::prealert, id.has_value());
        answer.arrive(id);
      });
    } catch (const std::exception& failure) {
      c_.log.line(exception_details(failure));
      answer.arrive(std::nullopt);
    }
    return answer;
  }

  // The record stream starts at the block after the page; then the alert
  // command and the before-record text e-mail.
  void open_record_stream() {
    recorder_.emplace(c_.timeline, first_block_, c_.settings.copy().audio_channel, c_.log,
                      PlaybackDevice{c_.audio, c_.output_device});
    run_alert_command();
    send_before_record_text();
    send_found_event();
  }

  // Every instance shows on the broker what it heard; only the primary
  // sends the found event at once, as a backup's recorded event waits for
  // the duplicate check like its e-mails.
  void send_found_event() {
    const PageEvent event =
        page_event(PageEventKind::found, own_.front(), c_.settings.copy().instance_id, c_.redundancy.redundant_delay);
    if (c_.mqtt != nullptr) c_.mqtt->page_found(event);
    if (c_.redundancy.redundant_delay != 0) return;
    start_event_notices(c_, own_, set_, event);
  }

  void run_alert_command() {
    try {
      if (!set_.alert_command.empty()) {
        start_shell_command(fill_command(set_.alert_command, description(), audio_paths(stem_), alert_time_));
      }
      write_status_line(c_.log, description() + " page received at " + display_time_now() + "\n");
    } catch (const std::exception& failure) {
      c_.log.line(exception_details(failure));
    }
  }

  void send_before_record_text() {
    try {
      if (set_.text_Emails.empty() || c_.redundancy.redundant_delay != 0 ||
          !text_email_before_record(set_.text_email_time)) {
        return;
      }
      const bool window = exclusion_window_open(set_.exclude_from, set_.exclude_to, now_seconds(), c_.log);
      const std::string recipients = filter_recipients(set_.text_Emails, window, set_.exclude_emails);
      c_.log.line(set_.text_Emails);
      c_.log.line(recipients);
      c_.log.line(std::to_string(c_.redundancy.redundant_delay));
      c_.log.line(set_.text_email_send);
      if (recipients.empty()) return;
      start_page_notice(c_.recent, own_, c_.start_task,
                        [&settings = c_.settings, &log = c_.log, &metrics = c_.metrics, outbox = c_.outbox, recipients,
                         subject = subject_, body = before_record_body_, list = "text_emails of " + description()] {
                          return mail_or_queue(outbox, settings, log, metrics, MailKind::text, recipients, subject,
                                               body, "", list)
                              .status;
                        });
    } catch (const std::exception& failure) {
      c_.log.line(exception_details(failure));
    }
  }

  void run_recorded() {
    pass_over_record_delay();
    try {
      wait_for_audio();
      record();
      wait_for_silence();
      write_recording();
    } catch (const Killed&) {
      throw;
    } catch (const std::exception& failure) {
      c_.log.line(exception_details(failure));
      recorder_->close();
    }
    finish();
  }

  // Nothing of the delay is recorded: it counts from alert_time in captured
  // audio, so a task that starts late records from the same moment.
  void pass_over_record_delay() {
    c_.log.line("delay timer " + now_text());
    const double now = now_seconds();
    const double remaining = set_.record_delay - (now - alert_time_);
    c_.log.line(format_real(set_.record_delay));
    c_.log.line(format_real(remaining));
    c_.log.line(format_real(now));
    c_.log.line(format_real(alert_time_));
    recorder_->skip_until(alert_time_ + set_.record_delay);
    wait_sec(remaining);
    c_.log.line("delay done " + now_text());
  }

  double audio_threshold() const { return c_.settings.copy().audio_threshold; }

  // The audio of this wait is not kept.
  void wait_for_audio() {
    c_.log.line("waiting for audio " + now_text());
    c_.log.line("threshold value: " + whole(audio_threshold()));
    for (int window = 0; window < AUDIO_WAIT_WINDOWS; ++window) {
      if (largest(recorder_->record_for(WINDOW_SECONDS)) > audio_threshold()) {
        c_.log.line("threshold exceeded");
        return;
      }
    }
  }

  void record() {
    c_.log.line("recording audio " + now_text());
    recording_.clear();
    mp3_.emplace(c_.log, encoder(), encoded_files(fname_).mp3);
    std::size_t iterations = record_buffers(set_.record_seconds);
    c_.log.line("iterations: " + std::to_string(iterations));
    for (std::size_t i = 0; i < iterations; ++i) {
      const std::vector<std::int16_t> buffer = recorder_->read_buffer();
      keep(buffer);
      const StackingScan scan = c_.alerts.stacking_scan(own_, stacked_tone_start_, recorder_->read_until());
      for (const std::string& line : scan.log_lines) c_.log.line(line);
      if (scan.outcome == StackingOutcome::killed) {
        recorder_->close();
        throw Killed{};
      }
      if (scan.outcome == StackingOutcome::adopted) {
        recording_.clear();
        mp3_->restart();
        iterations = i + record_buffers(set_.record_seconds);
      }
      play_back(buffer);
    }
    stop_playing();
    seal_or_end();
  }

  // A task that scans no more can no longer be taken over; one taken over
  // before it ends here, its page left to the adopter.
  void seal_or_end() {
    if (c_.alerts.seal(own_)) return;
    c_.log.line("killing alert thread - duplicated");
    recorder_->close();
    throw Killed{};
  }

  void wait_for_silence() {
    int quiet_windows = 0;
    c_.log.line("Waiting for Silence " + now_text());
    for (int windows = 0; quiet_windows < set_.release_time * QUIET_WINDOWS_PER_SECOND && windows < SILENCE_WAIT_WINDOWS;
         ++windows) {
      std::vector<std::int16_t> last;
      for (int b = 0; b < 2; ++b) {
        last = recorder_->read_buffer();
        play_back(last);
        keep(last);
      }
      const bool quiet = std::abs(static_cast<int>(largest(last))) < audio_threshold();
      quiet_windows = quiet ? quiet_windows + 1 : 0;
    }
    c_.log.line("Done recording " + now_text());
    stop_playing();
  }

  // The kept channel goes into the WAV file and, as it arrives, the MP3 file.
  void keep(std::span<const std::int16_t> buffer) {
    const std::vector<std::int16_t> kept = recorder_->kept_channel(buffer);
    recording_.insert(recording_.end(), kept.begin(), kept.end());
    mp3_->add(kept);
  }

  // One task at a time plays captured audio, the first one that asks.
  void play_back(std::span<const std::int16_t> buffer) {
    if (set_.playback_during_record == 1 && c_.playback.take(position_)) recorder_->play(buffer);
  }

  // The token goes free whoever held it; the output stream closes.
  void stop_playing() {
    c_.playback.free();
    recorder_->stop_playing();
  }

  // The MP3 file is completed once the WAV file is there to fall back on.
  void write_recording() {
    recorder_->close();
    c_.log.line(fname_);
    write_wav(fname_, recording_);
    c_.log.line("done writing WAV " + now_text());
    if (mp3_->finish()) mp3_source_ = Mp3Source::made_while_recording;
    mp3_.reset();
  }

  Encoder encoder() const {
    return Encoder{c_.ffmpeg, c_.settings.copy().mp3_bitrate, c_.ffmpeg_amr, c_.own_amr_encoder};
  }

  // The MP3 file is waited for; the AMR file and the adopted pages' copies
  // of it are made meanwhile, and the dispatch waits for them only where it
  // needs them.
  void finish() {
    seal_or_end();
    const EncodedFiles files = encoded_files(fname_);
    const std::vector<EncodedFiles> adopted = adopted_files();
    std::function<void()> copy_amr;
    if (!adopted.empty()) copy_amr = [&log = c_.log, files, adopted] { copy_amr_for_adopted(log, files, adopted); };
    const AmrInProgress amr =
        convert_recording(c_.log, encoder(), fname_, description(), std::move(copy_amr), mp3_source_);
    const AlertGroup to_dispatch = dispatch_list(c_.redundancy, own_, alert_time_);
    note_pages_left(to_dispatch);
    copy_mp3_for_adopted(c_.log, files, adopted);
    dispatch(c_, own_, to_dispatch, alert_time_, fname_, amr);
  }

  // The pages the duplicate check took out of the dispatch: another instance sent them.
  void note_pages_left(const AlertGroup& to_dispatch) {
    for (const AlertEntry& page : own_) {
      if (std::find(to_dispatch.begin(), to_dispatch.end(), page) == to_dispatch.end()) {
        c_.recent.left_to_another_instance(page);
      }
    }
  }

  // The MP3 and AMR names of every entry the task adopted, in group order.
  std::vector<EncodedFiles> adopted_files() const {
    std::vector<EncodedFiles> files;
    for (std::size_t e = 1; e < own_.size(); ++e) {
      const PageFiles paths = audio_paths(file_stem(own_[e].description, own_[e].alert_time));
      files.push_back({paths.mp3, paths.amr});
    }
    return files;
  }

  void withdraw_quietly() { c_.alerts.withdraw(own_); }

  AlertContext& c_;
  const std::shared_ptr<const ToneSnapshot> tones_;
  const ToneSet& set_;
  const std::size_t position_;
  const double alert_time_;      // when the page was on the air
  const std::uint64_t first_block_;  // of the capture timeline: the block after the page
  double stacked_tone_start_;
  const std::string stem_;
  const std::string fname_;
  const std::string subject_;
  const std::string before_record_body_;
  AlertGroup own_;
  std::optional<AlertRecorder> recorder_;
  std::vector<std::int16_t> recording_;  // the kept channel
  std::optional<Mp3WhileRecording> mp3_;  // while recording
  Mp3Source mp3_source_ = Mp3Source::ffmpeg;
};

}  // namespace

void alert(AlertContext& context, const std::string& toneset, const PageHeard& page) {
  const Metrics::RunningAlert running(context.metrics);
  std::shared_ptr<const ToneSnapshot> tones = context.tones.current();
  const auto position = tones->position(toneset);
  if (!position) {
    // A reload removed it between the match and this task's start.
    context.log.line("tone set " + toneset + " is no longer loaded - no alert");
    return;
  }
  AlertTask(context, std::move(tones), *position, page).run();
}

void start_alert_task(AlertContext& context, std::string toneset, PageHeard page) {
  spawn(context.log, [&context, toneset = std::move(toneset), page] { alert(context, toneset, page); });
}

}  // namespace korvane
