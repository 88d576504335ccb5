/*
 * Builds one test event and hands it straight to every target of one named channel kind, each
 * attempted once, collecting a TestNoticeResult per target. test_event makes the event,
 * send_test_notices picks the targets by channel name and builds each channel, and attempted turns
 * the channel's ChannelAttempt into a result labelled with the channel's own name.
 */
#include "notify/test_notice.hpp"

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "notify/mqtt_station.hpp"
#include "notify/push_presets.hpp"
#include "notify/webhook.hpp"

namespace korvane {

namespace {

TestNoticeResult attempted(PageChannel& channel, const PageEvent& event) {
  const ChannelAttempt attempt = channel.attempt(event);
  return {.target = channel.name(), .accepted = attempt.accepted, .detail = attempt.detail};
}

}  // namespace

PageEvent test_event(const Settings& settings, double now) {
  // An empty instance_id gives "Korvane"; an id of "north" gives "Korvane north".
  const std::string station = settings.instance_id.empty() ? "Korvane" : "Korvane " + settings.instance_id;
  return {.kind = PageEventKind::test,
          .toneset = "",
          .description = "Test notice from " + station + " - not a page",
          .on_air = now,
          .instance = settings.instance_id,
          .role = "test",
          .recording = std::nullopt};
}

std::vector<TestNoticeResult> send_test_notices(std::string_view channel, const Settings& settings,
                                                const std::vector<std::string>& webhook_urls, MqttStation* mqtt) {
  const PageEvent event = test_event(settings, now_seconds());
  std::vector<TestNoticeResult> results;
  if (channel == "webhook") {
    for (const std::string& url : webhook_urls) {
      WebhookChannel webhook(url, settings.webhook_secret);
      results.push_back(attempted(webhook, event));
    }
  } else if (channel == "mqtt") {
    // With no station or no broker URL, nothing is attempted and the result list stays empty, as
    // for a channel with no targets set up.
    if (mqtt != nullptr && !settings.mqtt_url.empty()) {
      MqttEventChannel broker(*mqtt);
      results.push_back(attempted(broker, event));
    }
  } else if (channel == "push") {
    for (const PushService service : push_services_set_up(settings))
      results.push_back(attempted(*push_channel(service, settings), event));
  } else {
    // Only a name other than the three above reaches here; no target of any kind is contacted
    // before the throw.
    throw Failure("no page channel is called \"" + std::string(channel) + "\"");
  }
  return results;
}

}  // namespace korvane
