/*
 * Builds the events a page sends and starts one notice for each channel that should get it.
 * `page_event` turns an alert entry into an event; a recorded event also carries the MP3's path,
 * length and size. `start_event_notices` chooses channels from the tone set and one settings copy:
 * each webhook URL, MQTT when a client and URL exist, and each push service that takes the event's
 * kind. Each send becomes its own task through `start_page_notice`, and its status ends the notice
 * on `context.recent`. Webhook URL lists are comma separated; blanks and repeats are dropped.
 */
#include "alert/page_channels.hpp"

#include <algorithm>
#include <filesystem>

#include "alert/alert_task.hpp"
#include "alert/recent_pages.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "detect/audio_file.hpp"
#include "notify/mail_header.hpp"
#include "notify/mqtt_station.hpp"
#include "notify/outbox_delivery.hpp"
#include "notify/push_presets.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {

namespace {

// Splits on commas, trims each item and drops empty items and repeats, keeping first-seen order: "
// a, ,b,a" gives {"a", "b"}.
std::vector<std::string> url_list(std::string_view list) {
  std::vector<std::string> urls;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view item = trimmed(list.substr(0, comma));
    if (!item.empty() && std::ranges::find(urls, item) == urls.end()) urls.emplace_back(item);
    // With no comma left the rest is used up, so a trailing comma ends the loop rather than adding
    // an empty item.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return urls;
}

// The length the receiver will play; 0 when the file cannot be read as
// audio, which does not stop the event.
double mp3_seconds(const std::string& mp3) {
  try {
    return AudioFileBlocks(mp3, AudioChannel::mono).duration_seconds();
  } catch (const std::exception&) {
    return 0;
  }
}

template <class Send>
void start_notice_guarded(AlertContext& context, const AlertGroup& pages, Send send) {
  // Only std::exception failures are caught and logged; any other exception leaves this function
  // and stops the channels still to be started.
  try {
    start_page_notice(context.recent, pages, context.start_task, std::move(send));
  } catch (const std::exception& failure) {
    context.log.line(exception_details(failure));
  }
}

// The tone set's own priority for `service`; a wrong one is logged and the
// settings' is used, as a page must not go unsent for it.
std::optional<int> priority_of(Logger& log, const ToneSet& set, PushService service) {
  // Only Pushover and ntfy read a priority from the tone set; every other service gets none.
  if (service != PushService::pushover && service != PushService::ntfy) return std::nullopt;
  const std::string& text = service == PushService::pushover ? set.pushover_priority : set.ntfy_priority;
  const ToneSetPriority priority = tone_set_priority(service, text);
  if (!priority.problem.empty()) {
    log.line(printable(set.name + ": " + std::string(push_service_name(service)) + "_priority " + priority.problem +
                       " - using the one of config.cfg"));
  }
  return priority.priority;
}

}  // namespace

// A tone set's non-empty list replaces the default list rather than adding to it.
std::vector<std::string> webhook_urls_of(std::string_view tone_set_urls, std::string_view default_urls) {
  std::vector<std::string> urls = url_list(tone_set_urls);
  return urls.empty() ? url_list(default_urls) : urls;
}

std::vector<std::string> webhook_urls_in_use(const ToneSnapshot& tones, std::string_view default_urls) {
  // Default URLs come first, then each tone set's URLs not seen yet, so each URL appears once.
  std::vector<std::string> urls = url_list(default_urls);
  for (const ToneSet& set : tones.tone_sets()) {
    for (std::string& url : url_list(set.webhook_urls)) {
      if (std::ranges::find(urls, url) == urls.end()) urls.push_back(std::move(url));
    }
  }
  return urls;
}

std::vector<MqttToneSet> mqtt_tone_sets(const ToneSnapshot& tones) {
  std::vector<MqttToneSet> sets;
  sets.reserve(tones.size());
  // Names and descriptions are paired by index, so the snapshot's two lists must line up for all
  // size() entries; every set starts with `on` false.
  for (std::size_t i = 0; i < tones.size(); ++i)
    sets.push_back({.name = tones.tone_sets()[i].name, .description = tones.descriptions()[i], .on = false});
  return sets;
}

PageEvent page_event(PageEventKind kind, const AlertEntry& entry, const std::string& instance_id,
                     long long redundant_delay, const std::string& mp3) {
  PageEvent event{.kind = kind,
                  .toneset = entry.toneset,
                  .description = entry.description,
                  .on_air = entry.alert_time,
                  .instance = instance_id,
                  .role = redundant_delay == 0 ? "primary" : "backup",
                  .recording = std::nullopt};
  if (kind == PageEventKind::recorded) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(mp3, error);
    // A missing or unreadable MP3 throws, so no recorded event is made; a file that exists but
    // cannot be decoded still goes out with a duration of 0.
    if (error) throw Failure("the webhooks get no recording: " + mp3 + ": " + error.message());
    event.recording = EventRecording{.file = mp3, .duration_seconds = mp3_seconds(mp3), .size_bytes = size};
  }
  return event;
}

void start_event_notices(AlertContext& context, const AlertGroup& pages, const ToneSet& set, const PageEvent& event) {
  // Channels are chosen from this one copy; each webhook task copies the settings again when it
  // runs, so it signs with the secret current at send time.
  const Settings settings = context.settings.copy();
  for (const std::string& url : webhook_urls_of(set.webhook_urls, settings.webhook_urls)) {
    start_notice_guarded(
        context, pages,
        [&settings = context.settings, &log = context.log, &metrics = context.metrics, outbox = context.outbox, url,
         event] { return webhook_or_queue(outbox, log, metrics, url, settings.copy().webhook_secret, event).status; });
  }
  if (context.mqtt != nullptr && !settings.mqtt_url.empty()) {
    start_notice_guarded(context, pages,
                         [&log = context.log, &metrics = context.metrics, outbox = context.outbox, mqtt = context.mqtt,
                          event] { return mqtt_or_queue(outbox, log, metrics, *mqtt, event).status; });
  }
  for (const PushService service : push_services_of(set.push_services, settings)) {
    // Services that do not take this event kind are skipped before the priority is read, so a bad
    // priority is only logged for a service that will send.
    if (!takes_event(service, event.kind)) continue;
    const std::optional<int> priority = priority_of(context.log, set, service);
    start_notice_guarded(
        context, pages,
        [&settings = context.settings, &log = context.log, &metrics = context.metrics, outbox = context.outbox, service,
         priority, event] { return push_or_queue(outbox, log, metrics, settings, service, priority, event).status; });
  }
}

}  // namespace korvane
