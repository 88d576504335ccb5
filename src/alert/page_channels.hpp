// The page channels of an alert: each page's events (found, recorded) go to
// every webhook its tone set names, or else to those of config.cfg, to the
// MQTT broker when config.cfg names one, and to the push services, each as
// a notice of its own
// beside the page's e-mails. Only what the page's instance sends at all
// goes out: a backup sends a recorded event only when the duplicate check
// leaves it the page, and no found event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "alert/alert_list.hpp"
#include "notify/mqtt_topics.hpp"
#include "notify/page_event.hpp"

namespace korvane {

struct AlertContext;
class ToneSnapshot;
struct ToneSet;

// The URLs of `tone_set_urls` when it names any, else of `default_urls`:
// comma-separated, blanks around them trimmed, empty items and repeats
// dropped.
std::vector<std::string> webhook_urls_of(std::string_view tone_set_urls, std::string_view default_urls);

// Every webhook URL of `default_urls` and of the tone sets of `tones`, each
// once: where a waiting notice may be sent.
std::vector<std::string> webhook_urls_in_use(const ToneSnapshot& tones, std::string_view default_urls);

// The tone sets of `tones` as the MQTT broker shows them.
std::vector<MqttToneSet> mqtt_tone_sets(const ToneSnapshot& tones);

// The event of `kind` about `entry`'s page as this instance (named by the
// settings' instance_id) sends it: "primary" without a redundant delay,
// else "backup". A recorded event carries the MP3 file `mp3` with its size
// and length; it fails with Failure when that file is not there.
PageEvent page_event(PageEventKind kind, const AlertEntry& entry, const std::string& instance_id,
                     long long redundant_delay, const std::string& mp3 = "");

// Starts a task per channel of the page of `set` that sends it `event`:
// each of its webhooks (webhook_urls_of, with the settings' as default),
// the MQTT broker when the settings name one, and each of its push services
// that takes the event (push_services_of), with the priority the tone set
// gives. Each is tracked as a notice of `pages` and counted per channel;
// one that fails waits in the outbox. Never throws.
void start_event_notices(AlertContext& context, const AlertGroup& pages, const ToneSet& set, const PageEvent& event);

}  // namespace korvane
