// The push services as config.cfg's [Channels] sets them up: which are set
// up, and each as a channel with the settings of the moment, the priority
// a tone set gives taking the place of the settings'. A page's events go to
// each service its tone set's push_services names (all set up ones when it
// names none), the found event to all of them and the recorded one to those
// that take a recording (Pushover takes only images).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/metrics.hpp"
#include "notify/page_channel.hpp"
#include "notify/push_services.hpp"

namespace korvane {

// "pushover", "ntfy", "telegram", "discord": the names in push_services,
// the outbox and the metrics.
std::string_view push_service_name(PushService service);
std::optional<PushService> push_service_named(std::string_view name);

// The services whose credentials [Channels] holds.
std::vector<PushService> push_services_set_up(const Settings& settings);

// The services that get a page of a tone set whose push_services is
// `tone_set_list`: those it names that are set up, every set-up one when
// it is empty, none when it is "none". Unknown names are left out.
std::vector<PushService> push_services_of(std::string_view tone_set_list, const Settings& settings);

// The metrics' name for `service`'s notices.
PageChannelKind channel_kind(PushService service);

// Whether `service` gets events of `kind`.
bool takes_event(PushService service, PageEventKind kind);

// `service` as a channel with the settings of `settings`; `priority`, when
// given, in place of the settings' (Pushover -2 to 2, ntfy 1 to 5).
std::unique_ptr<PageChannel> push_channel(PushService service, const Settings& settings,
                                          std::optional<int> priority = std::nullopt);

// The priority a tone set gives `service` in `text` ("" for none), or why
// it is not one.
struct ToneSetPriority {
  std::optional<int> priority;
  std::string problem;
};
ToneSetPriority tone_set_priority(PushService service, std::string_view text);

}  // namespace korvane
