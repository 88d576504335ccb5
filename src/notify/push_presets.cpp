/*
 * Maps the four push services to their names, decides from the settings which are set up and which
 * ones a tone set's push_services list picks, and builds each as a page channel. NAMES and
 * SERVICES are parallel arrays in the enum's declaration order, and name lookups in both
 * directions rely on that order. Settings values arrive as long long and are clamped to int before
 * each channel's own checks judge their range. A tone set's priority text is parsed and
 * range-checked here so that it can replace the settings' priority.
 */
#include "notify/push_presets.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "notify/mail_header.hpp"

namespace korvane {

namespace {

// Same order as PushService's enumerators, so an enum value indexes NAMES and an index into NAMES
// finds its service here.
constexpr std::array<PushService, 4> SERVICES = {PushService::pushover, PushService::ntfy, PushService::telegram,
                                                 PushService::discord};
constexpr std::array<std::string_view, 4> NAMES = {"pushover", "ntfy", "telegram", "discord"};

// Only checks that the credentials are present. Whether they are well formed is left to the
// channel's settings check at each attempt, so a set-up service can still refuse every page.
bool set_up(PushService service, const Settings& settings) {
  switch (service) {
    case PushService::pushover:
      return !settings.pushover_token.empty() && !settings.pushover_user.empty();
    case PushService::ntfy:
      return !settings.ntfy_topic.empty();
    case PushService::telegram:
      return !settings.telegram_bot_token.empty() && !settings.telegram_chat_id.empty();
    case PushService::discord:
      return !settings.discord_webhook_url.empty();
  }
  return false;
}

// A setting beyond int's range is out of every service's range anyway.
int clamped(long long value) {
  // Example: 5000000000 becomes 2147483647, which the channel's range check then refuses like any
  // other too-large value.
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::string_view push_service_name(PushService service) { return NAMES[static_cast<std::size_t>(service)]; }

// An exact, case-sensitive match: "Ntfy" or " ntfy" gives nullopt.
std::optional<PushService> push_service_named(std::string_view name) {
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    if (NAMES[i] == name) return SERVICES[i];
  }
  return std::nullopt;
}

std::vector<PushService> push_services_set_up(const Settings& settings) {
  std::vector<PushService> services;
  for (const PushService service : SERVICES) {
    if (set_up(service, settings)) services.push_back(service);
  }
  return services;
}

// The result keeps SERVICES order, not the list's order, and a name listed twice adds its service
// once. Example: "discord, ntfy" with all four set up gives ntfy then discord; "none" matches no
// name and gives an empty list.
std::vector<PushService> push_services_of(std::string_view tone_set_list, const Settings& settings) {
  const std::string_view list = trimmed(tone_set_list);
  if (list.empty()) return push_services_set_up(settings);
  std::vector<PushService> services;
  for (const PushService service : push_services_set_up(settings)) {
    // Walks the comma-separated entries, each trimmed, looking for the current service's name. The
    // inner loop stops at the first match, and the last entry runs to the end of the list.
    for (std::string_view rest = list; !rest.empty();) {
      const auto comma = rest.find(',');
      if (trimmed(rest.substr(0, comma)) == push_service_name(service)) {
        services.push_back(service);
        break;
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return services;
}

PageChannelKind channel_kind(PushService service) {
  switch (service) {
    case PushService::pushover:
      return PageChannelKind::pushover;
    case PushService::ntfy:
      return PageChannelKind::ntfy;
    case PushService::telegram:
      return PageChannelKind::telegram;
    case PushService::discord:
      return PageChannelKind::discord;
  }
  return PageChannelKind::webhook;
}

// Pushover is sent found events only. Every other kind, recordings and tests included, goes only
// to the other services.
bool takes_event(PushService service, PageEventKind kind) {
  return kind == PageEventKind::found || service != PushService::pushover;
}

// priority replaces the settings' value for Pushover and ntfy only; Telegram and Discord have no
// priority and ignore it.
std::unique_ptr<PageChannel> push_channel(PushService service, const Settings& settings, std::optional<int> priority) {
  switch (service) {
    case PushService::pushover:
      return std::make_unique<PushoverChannel>(
          PushoverSettings{.token = settings.pushover_token,
                           .user = settings.pushover_user,
                           .priority = priority.value_or(clamped(settings.pushover_priority)),
                           .retry_seconds = clamped(settings.pushover_retry_seconds),
                           .expire_seconds = clamped(settings.pushover_expire_seconds),
                           .base_url = settings.pushover_url});
    case PushService::ntfy:
      return std::make_unique<NtfyChannel>(NtfySettings{.topic = settings.ntfy_topic,
                                                        .priority = priority.value_or(clamped(settings.ntfy_priority)),
                                                        .access_token = settings.ntfy_token,
                                                        .server = settings.ntfy_url});
    case PushService::telegram:
      return std::make_unique<TelegramChannel>(TelegramSettings{.bot_token = settings.telegram_bot_token,
                                                                .chat_id = settings.telegram_chat_id,
                                                                .base_url = settings.telegram_url});
    case PushService::discord:
      return std::make_unique<DiscordChannel>(settings.discord_webhook_url);
  }
  return nullptr;
}

// Empty text means no priority and no problem. from_chars takes no leading "+" and fails on values
// beyond int, so "+3", "2.5" and "99999999999" are all "not a whole number". Only Pushover and
// ntfy get a range check; for Telegram and Discord any whole number passes. Example: "3" for
// Pushover gives "the Pushover priority must be -2 to 2, not 3".
ToneSetPriority tone_set_priority(PushService service, std::string_view text) {
  const std::string_view value = trimmed(text);
  if (value.empty()) return {};
  int priority = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), priority);
  if (error != std::errc{} || end != value.data() + value.size())
    return {.priority = std::nullopt, .problem = "\"" + std::string(value) + "\" is not a whole number"};
  std::string problem;
  if (service == PushService::pushover) problem = pushover_priority_problem(priority);
  if (service == PushService::ntfy) problem = ntfy_priority_problem(priority);
  if (!problem.empty()) return {.priority = std::nullopt, .problem = problem};
  return {.priority = priority, .problem = ""};
}

}  // namespace korvane
