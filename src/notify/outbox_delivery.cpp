/*
 * Sends each kind of notice once and, when that send fails, hands it to the outbox; it also makes
 * one retry of a queued message and counts a finished one in the metrics. Each *_or_queue function
 * queues only when the send was not accepted, an outbox is given and any recording it names passes
 * the ./audio checks. It counts the outcome in the metrics only when it did not queue, so a queued
 * notice is counted once, later, by count_outbox_outcome. A retry reads the settings in force at
 * that moment, and a channel that is switched off or no longer set up leaves the notice waiting.
 */
#include "notify/outbox_delivery.hpp"

#include <algorithm>
#include <filesystem>

#include "core/log.hpp"
#include "notify/ftp_upload.hpp"
#include "notify/mail_header.hpp"
#include "notify/mqtt_station.hpp"
#include "notify/page_channel.hpp"
#include "notify/push_presets.hpp"
#include "notify/smtp.hpp"
#include "notify/webhook.hpp"

namespace korvane {

namespace {

// A regular file only, not a folder; a filesystem error such as a missing path or a refused
// permission gives false through the error_code instead of throwing.
bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Only what the outbox may send again: recordings in ./audio that are there.
bool sendable(const std::string& attach) { return attach.empty() || (is_recording_path(attach) && exists(attach)); }

// The reverse of the MAIL_KIND_NAMES lookup made when queueing, since a kind's index is its enum
// value; a name that matches none counts as text.
MailKind mail_kind_named(const std::string& name) {
  for (std::size_t kind = 0; kind < MAIL_KIND_NAMES.size(); ++kind) {
    if (name == MAIL_KIND_NAMES[kind]) return static_cast<MailKind>(kind);
  }
  return MailKind::text;
}

// Server, port, user name and password must all be set; the remote path may be empty.
bool upload_configured(const Settings& settings) {
  return !settings.upload_ftp_server.empty() && settings.upload_ftp_port && !settings.upload_ftp_username.empty() &&
         !settings.upload_ftp_password.empty();
}

// Makes one attempt and writes one log line with the channel's name, its result and its detail
// passed through printable.
bool attempt_logged(PageChannel& channel, const PageEvent& event, Logger& log) {
  const ChannelAttempt attempt = channel.attempt(event);
  log.line(channel.name() + ": " + (attempt.accepted ? "accepted, " : "failed: ") + printable(attempt.detail));
  return attempt.accepted;
}

}  // namespace

// `progress` collects what the server accepted during mail(), and the queued message keeps it for
// the retries. Example: the send fails, an outbox is given and `attach` is empty, so the mail is
// queued and the caller gets `queued` with the failure text, with nothing counted yet. When
// queue() refuses because outbox_hours is 0, the mail falls through and is counted as failed.
SendResult mail_or_queue(Outbox* outbox, SharedSettings& settings, Logger& log, Metrics& metrics, MailKind kind,
                         const std::string& to, const std::string& subject, const std::string& body,
                         const std::string& attach, const std::string& list_name, const MailTimings& timings) {
  MailProgress progress;
  SendResult result = mail(settings, log, to, subject, body, attach, timings, MailOptions{list_name, &progress});
  if (result.status != SendStatus::sent && outbox != nullptr && sendable(attach)) {
    OutboxMessage message;
    message.kind = OutboxKind::mail;
    message.mail = {.to = to,
                    .subject = subject,
                    .body = body,
                    .attach = attach,
                    .list = list_name,
                    .count_as = MAIL_KIND_NAMES[static_cast<std::size_t>(kind)],
                    .progress = progress};
    if (outbox->queue(std::move(message))) return {SendStatus::queued, result.text};
  }
  metrics.count_mail(kind, result.status == SendStatus::sent);
  return result;
}

SendResult upload_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, const Settings& settings,
                           const std::vector<std::string>& files) {
  // An unset port means 21.
  SendResult result = upload_by_ftp(log, settings.upload_ftp_server, settings.upload_ftp_port.value_or(21),
                                settings.upload_ftp_username, settings.upload_ftp_password, files,
                                settings.upload_ftp_remote_path);
  // Every file must be a present recording; an empty list passes this test.
  if (result.status != SendStatus::sent && outbox != nullptr && std::all_of(files.begin(), files.end(), [](const auto& file) {
        return is_recording_path(file) && exists(file);
      })) {
    OutboxMessage message;
    message.kind = OutboxKind::upload;
    message.upload.files = files;
    if (outbox->queue(std::move(message))) return {SendStatus::queued, result.text};
  }
  metrics.count_upload(result.status == SendStatus::sent);
  return result;
}

SendResult audioalert_or_queue(Outbox* outbox, const ServiceEndpoint& service, Logger& log, Metrics& metrics,
                               const std::string& pager_group, double alert_time, const std::string& audio_file,
                               const std::string& api_key, const PrealertId& prealert_id) {
  // Only `failed` is queued. Unlike the other channels, the recording is checked by its path
  // alone, not by whether the file is there.
  const AudioAlertResult result =
      send_audio_alert(service, log, pager_group, alert_time, audio_file, api_key, prealert_id);
  // An unreadable recording never will be read: it is not queued.
  if (result == AudioAlertResult::failed && outbox != nullptr && is_recording_path(audio_file)) {
    OutboxMessage message;
    message.kind = OutboxKind::audio_alert;
    message.audio_alert = {.pager_group = pager_group,
                           .alert_time = alert_time,
                           .audio_file = audio_file,
                           .prealert_id = prealert_id};
    if (outbox->queue(std::move(message))) return {SendStatus::queued, ""};
  }
  const bool accepted = result == AudioAlertResult::accepted;
  metrics.count_service_request(ServiceRequest::audio_alert, accepted);
  // `sent` only for `accepted`; every other result counts as not accepted.
  return {accepted ? SendStatus::sent : SendStatus::failed, ""};
}

SendResult webhook_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, const std::string& url,
                            const std::string& secret, const PageEvent& event) {
  WebhookChannel channel(url, secret);
  SendResult result = send_page_event(channel, event, log);
  // An event without a recording can always be queued; one with a recording needs that file to be
  // present in ./audio.
  const bool recording_there = !event.recording || sendable(event.recording->file);
  if (result.status != SendStatus::sent && outbox != nullptr && recording_there) {
    OutboxMessage message;
    message.kind = OutboxKind::webhook;
    // Only the digest is stored, so a token in the URL never reaches the disk; the secret is read
    // again at each retry.
    message.webhook = {.target = webhook_digest(url), .event = event};
    if (outbox->queue(std::move(message))) return {SendStatus::queued, result.text};
  }
  metrics.count_channel_notice(PageChannelKind::webhook, result.status == SendStatus::sent);
  return result;
}

SendResult mqtt_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, MqttStation& mqtt, const PageEvent& event) {
  MqttEventChannel channel(mqtt);
  SendResult result = send_page_event(channel, event, log);
  const bool recording_there = !event.recording || sendable(event.recording->file);
  if (result.status != SendStatus::sent && outbox != nullptr && recording_there) {
    OutboxMessage message;
    message.kind = OutboxKind::mqtt;
    message.mqtt.event = event;
    if (outbox->queue(std::move(message))) return {SendStatus::queued, result.text};
  }
  metrics.count_channel_notice(PageChannelKind::mqtt, result.status == SendStatus::sent);
  return result;
}

SendResult push_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, SharedSettings& settings, PushService service,
                         std::optional<int> priority, const PageEvent& event) {
  // The channel is built from a copy of the settings now, and the same priority is stored for the
  // retries.
  const std::unique_ptr<PageChannel> channel = push_channel(service, settings.copy(), priority);
  SendResult result = send_page_event(*channel, event, log);
  const bool recording_there = !event.recording || sendable(event.recording->file);
  if (result.status != SendStatus::sent && outbox != nullptr && recording_there) {
    OutboxMessage message;
    message.kind = OutboxKind::push;
    // The service is stored by its name and found again by push_service_named at each retry.
    message.push = {.service = std::string(push_service_name(service)), .priority = priority, .event = event};
    if (outbox->queue(std::move(message))) return {SendStatus::queued, result.text};
  }
  metrics.count_channel_notice(channel_kind(service), result.status == SendStatus::sent);
  return result;
}

bool attempt_outbox_message(SharedSettings& settings, Logger& log, const OutboxChannels& channels,
                            OutboxMessage& message) {
  switch (message.kind) {
    case OutboxKind::mail: {
      OutboxMail& mail = message.mail;
      // The stored progress is passed in so that parts already accepted are not sent again, and so
      // that new ones are noted in the message that the outbox keeps.
      return mail_once(settings, log, mail.to, mail.subject, mail.body, mail.attach, mail.progress, {},
                       MailOptions{mail.list, nullptr})
                 .status == SendStatus::sent;
    }
    case OutboxKind::upload: {
      // One copy serves both the check and the upload, so the two see the same values;
      // upload_configured has already required a port, which the dereference below relies on.
      const Settings current = settings.copy();
      if (!upload_configured(current)) {
        log.line("FTP upload is switched off in the settings - the upload waits");
        return false;
      }
      return upload_by_ftp(log, current.upload_ftp_server, *current.upload_ftp_port, current.upload_ftp_username,
                       current.upload_ftp_password, message.upload.files, current.upload_ftp_remote_path)
                 .status == SendStatus::sent;
    }
    case OutboxKind::audio_alert: {
      const OutboxAudioAlert& alert = message.audio_alert;
      // The API key is the one in the settings now, never one stored in the message.
      return send_audio_alert_once(channels.service, log, alert.pager_group, alert.alert_time, alert.audio_file,
                                   settings.copy().ozl_api_key, alert.prealert_id);
    }
    case OutboxKind::webhook: {
      // Each webhook URL in use is digested and compared with the stored target; the first match
      // is used. If the webhook was removed from every setting and tone set, the notice waits
      // until it expires.
      const std::vector<std::string> in_use = channels.webhook_urls();
      const auto url = std::ranges::find_if(
          in_use, [&](const std::string& candidate) { return webhook_digest(candidate) == message.webhook.target; });
      if (url == in_use.end()) {
        log.line("the webhook of this notice is in no setting or tone set now - the notice waits");
        return false;
      }
      WebhookChannel channel(*url, settings.copy().webhook_secret);
      return attempt_logged(channel, message.webhook.event, log);
    }
    case OutboxKind::mqtt: {
      // A missing or unconfigured MQTT station counts as an attempt that was not accepted.
      if (channels.mqtt == nullptr || !channels.mqtt->configured()) {
        log.line("MQTT is switched off in the settings - the notice waits");
        return false;
      }
      MqttEventChannel channel(*channels.mqtt);
      return attempt_logged(channel, message.mqtt.event, log);
    }
    case OutboxKind::push: {
      // An unknown service name and a service that is not set up now are treated alike: the notice
      // waits.
      const std::optional<PushService> service = push_service_named(message.push.service);
      const Settings current = settings.copy();
      const std::vector<PushService> set_up = push_services_set_up(current);
      if (!service || std::ranges::find(set_up, *service) == set_up.end()) {
        log.line("the push service of this notice is not set up now - the notice waits");
        return false;
      }
      return attempt_logged(*push_channel(*service, current, message.push.priority), message.push.event, log);
    }
  }
  // Reached only by a kind value outside the enum's six values.
  return false;
}

// The metrics count that the *_or_queue functions withheld when they queued the notice, given once
// the notice has left the outbox, whether it was delivered or had expired.
void count_outbox_outcome(Metrics& metrics, const OutboxMessage& message, bool delivered) {
  switch (message.kind) {
    case OutboxKind::mail:
      metrics.count_mail(mail_kind_named(message.mail.count_as), delivered);
      break;
    case OutboxKind::upload:
      metrics.count_upload(delivered);
      break;
    case OutboxKind::audio_alert:
      metrics.count_service_request(ServiceRequest::audio_alert, delivered);
      break;
    case OutboxKind::webhook:
      metrics.count_channel_notice(PageChannelKind::webhook, delivered);
      break;
    case OutboxKind::mqtt:
      metrics.count_channel_notice(PageChannelKind::mqtt, delivered);
      break;
    case OutboxKind::push: {
      // A service name that is no longer known is counted nowhere.
      const std::optional<PushService> service = push_service_named(message.push.service);
      if (service) metrics.count_channel_notice(channel_kind(*service), delivered);
      break;
    }
  }
}

}  // namespace korvane
