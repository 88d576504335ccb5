/*
 * Connects the station's settings, metrics and tone sets to an MqttLink. The link's hooks call
 * wanted_connection and retained_now on the link's thread; each builds a fresh MqttStationView
 * from a new copy of the settings, so a settings change shows at the next check. page_found
 * records under lock_ when a tone set's sensor turns off and what the last page was, then asks the
 * link to compare at once. publish_event sends one event through the link and waits for its
 * acknowledgement. Settings problems are logged through note_problem once, until the text changes.
 */
#include "notify/mqtt_station.hpp"

#include <unistd.h>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/metrics.hpp"
#include "notify/mail_header.hpp"

namespace korvane {

// gethostname is given one byte less than the zeroed buffer, so the name stays terminated even
// when it is cut short; an empty or failing host name falls back to "korvane".
std::string mqtt_instance_name(const std::string& instance_id) {
  if (!instance_id.empty()) return instance_id;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "korvane";
}

// link_ is declared last, so its thread, which calls these lambdas through `this`, starts only
// after log_, sources_, lock_ and the maps exist.
MqttStation::MqttStation(Logger& log, MqttStationSources sources, MqttLinkTimings timings)
    : log_(log),
      sources_(std::move(sources)),
      link_(log, {.connection = [this] { return wanted_connection(); }, .retained = [this] { return retained_now(); }},
            timings) {}

// Only checks that a URL is set; an unusable prefix still counts as configured, and publish_event
// then fails.
bool MqttStation::configured() const { return !sources_.settings.copy().mqtt_url.empty(); }

// A URL that does not parse still gives a name for the log.
std::string MqttStation::name() const {
  try {
    return "MQTT broker " + mqtt_address_for_log(parse_mqtt_url(sources_.settings.copy().mqtt_url));
  } catch (const Failure&) {
    return "MQTT broker";
  }
}

void MqttStation::page_found(const PageEvent& event) {
  {
    std::lock_guard hold(lock_);
    const double seconds = sources_.settings.copy().mqtt_sensor_seconds;
    // A later page of the same tone set moves the end forward. E.g. with mqtt_sensor_seconds 60, a
    // page at time t keeps the sensor ON until t+60; retained_now turns it OFF at the first sync
    // after that.
    on_until_[event.toneset] =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    last_page_ = event_text(event);
  }
  // Called after lock_ is released, so the link's next sync can take lock_ in retained_now.
  link_.refresh();
}

ChannelAttempt MqttStation::publish_event(const PageEvent& event) {
  const std::optional<MqttStationView> view = named_view();
  // The failure goes back to the page channel, whose retries and outbox may try again later.
  if (!view) return {.accepted = false, .detail = "MQTT is off"};
  return link_.publish(event_topic(view->prefix, event.kind), event_text(event));
}

void MqttStation::note_problem(const std::string& text) {
  std::lock_guard hold(lock_);
  // An empty text is remembered but not logged, so after a good pass the same problem is logged
  // again if it comes back.
  if (text == last_problem_) return;
  last_problem_ = text;
  if (!text.empty()) log_.line(text);
}

std::optional<MqttStationView> MqttStation::named_view() {
  const Settings settings = sources_.settings.copy();
  if (settings.mqtt_url.empty()) return std::nullopt;
  // tone_sets, alarms and last_page stay empty here; only retained_now fills them.
  MqttStationView view{
      .instance = mqtt_instance_name(settings.instance_id),
      .prefix = expanded_topic_prefix(settings.mqtt_topic_prefix, mqtt_instance_name(settings.instance_id)),
      .discovery_prefix = settings.mqtt_discovery_prefix,
      .version = sources_.version,
      .tone_sets = {},
      .alarms = {},
      .last_page = {}};
  // A discovery prefix is checked only when it is set; an empty one means no discovery.
  if (const std::string problem = mqtt_topic_problem(view.prefix); !problem.empty()) {
    note_problem("MQTT is off: mqtt_topic_prefix \"" + printable(view.prefix) + "\": " + problem);
    return std::nullopt;
  }
  if (!view.discovery_prefix.empty()) {
    if (const std::string problem = mqtt_topic_problem(view.discovery_prefix); !problem.empty()) {
      note_problem("MQTT is off: mqtt_discovery_prefix \"" + printable(view.discovery_prefix) + "\": " + problem);
      return std::nullopt;
    }
  }
  return view;
}

std::optional<MqttConnection> MqttStation::wanted_connection() {
  const std::optional<MqttStationView> view = named_view();
  if (!view) return std::nullopt;
  const Settings settings = sources_.settings.copy();
  MqttConnection connection;
  try {
    connection.address = parse_mqtt_url(settings.mqtt_url);
  } catch (const Failure& failure) {
    note_problem("MQTT is off: " + std::string(failure.what()));
    return std::nullopt;
  }
  // Reaching here means the settings are usable, so the remembered problem is cleared.
  note_problem("");
  connection.password = settings.mqtt_password;
  // The process id makes client ids differ between processes with the same instance name, since a
  // broker drops the older client when a second one connects with the same id.
  connection.client_id = "korvane-" + mqtt_object_id(view->instance) + "-" + std::to_string(getpid());
  connection.status_topic = status_topic(view->prefix);
  connection.owned_filters = owned_topic_filters(*view);
  return connection;
}

std::map<std::string, std::string> MqttStation::retained_now() {
  std::optional<MqttStationView> view = named_view();
  if (!view) return {};
  view->alarms = sources_.metrics.counts().input_alarms_active;
  // The tone sets are fetched before lock_ is taken, so that hook runs unlocked.
  std::vector<MqttToneSet> tone_sets = sources_.tone_sets();
  std::lock_guard hold(lock_);
  const auto now = Clock::now();
  for (MqttToneSet& set : tone_sets) {
    const auto until = on_until_.find(set.name);
    // ON only while `now` is before the recorded end; a tone set with no page yet is OFF.
    set.on = until != on_until_.end() && now < until->second;
  }
  view->tone_sets = std::move(tone_sets);
  view->last_page = last_page_;
  return retained_topics(*view);
}

}  // namespace korvane
