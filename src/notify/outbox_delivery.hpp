// The channels' side of the outbox: the send points that hand a notice to
// the outbox once its channel gave up (`mail_or_queue`, `upload_or_queue`,
// `audioalert_or_queue`, `webhook_or_queue`, `mqtt_or_queue`,
// `push_or_queue`), and what the outbox's retry task does with a
// waiting message (one attempt through its channel with the settings of the
// moment) and counts when it leaves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/metrics.hpp"
#include "notify/outbox.hpp"
#include "notify/paging_service.hpp"
#include "notify/push_services.hpp"
#include "notify/send_result.hpp"

namespace korvane {

class Logger;
class MqttStation;

// mail() with its three attempts; when they all fail and an outbox is given
// (and takes it), the message waits there: queued. A recording that is
// not there is never queued, as it can never be sent. Counts the e-mail as
// `kind` when sent, or failed when not queued; a queued one is counted when
// it leaves the outbox.
SendResult mail_or_queue(Outbox* outbox, SharedSettings& settings, Logger& log, Metrics& metrics, MailKind kind,
                         const std::string& to, const std::string& subject, const std::string& body,
                         const std::string& attach, const std::string& list_name, const MailTimings& timings = {});

// upload_by_ftp() with the upload settings of `settings`; queued as mail_or_queue is.
SendResult upload_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, const Settings& settings,
                           const std::vector<std::string>& files);

// send_audio_alert() with its ten attempts; queued when they all failed.
SendResult audioalert_or_queue(Outbox* outbox, const ServiceEndpoint& service, Logger& log, Metrics& metrics,
                               const std::string& pager_group, double alert_time, const std::string& audio_file,
                               const std::string& api_key, const PrealertId& prealert_id);

// send_page_event() to the webhook at `url`, signed with `secret`; queued
// when its attempts all failed, unless its recording is not there.
SendResult webhook_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, const std::string& url,
                            const std::string& secret, const PageEvent& event);

// send_page_event() to the MQTT broker of `mqtt`; queued when its attempts
// all failed, unless its recording is not there.
SendResult mqtt_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, MqttStation& mqtt, const PageEvent& event);

// send_page_event() to the push service `service` with the settings of
// now and the tone set's `priority`, if any; queued when its attempts all
// failed, unless its recording is not there.
SendResult push_or_queue(Outbox* outbox, Logger& log, Metrics& metrics, SharedSettings& settings, PushService service,
                         std::optional<int> priority, const PageEvent& event);

// The webhook URLs in use now, asked for only when a webhook's notice is
// retried.
using WebhookUrlsInUse = std::function<std::vector<std::string>()>;

// Where a waiting message may go, beside the settings' servers.
struct OutboxChannels {
  const ServiceEndpoint& service;
  WebhookUrlsInUse webhook_urls;
  MqttStation* mqtt = nullptr;  // none: an MQTT notice waits
};

// One attempt at a waiting message through its channel, with the settings
// of now; a webhook's goes to the URL in use that it names. True when the
// server accepted it. Never throws.
bool attempt_outbox_message(SharedSettings& settings, Logger& log, const OutboxChannels& channels,
                            OutboxMessage& message);

// The channel's count for a message that left the outbox.
void count_outbox_outcome(Metrics& metrics, const OutboxMessage& message, bool delivered);

}  // namespace korvane
