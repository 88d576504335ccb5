// Push services as page channels: Pushover, ntfy, Telegram bots and Discord
// webhooks. Each is a formatter of the request that its service documents,
// built by a pure function from the page event and the channel's settings,
// and sent through the HTTP path the webhooks use (channel_http.hpp). All
// four say the same thing: one notice text (push_notice), cut on a
// character boundary to what the service takes.
//
// Secrets (Pushover's token and user key, a bot token, an ntfy topic and
// access token, the path of a Discord webhook URL) reach neither a
// channel's name() nor its attempt's detail, even when a service or a proxy
// repeats them in its answer. Settings out of range are refused by the
// *_problem functions, which the settings checks use too; an attempt with
// such settings sends nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "notify/channel_http.hpp"
#include "notify/page_channel.hpp"

namespace korvane {

// What the services take, in their characters (UTF-16 code units) or bytes.
inline constexpr std::size_t PUSHOVER_MESSAGE_CHARACTERS = 1024;
inline constexpr std::size_t PUSH_TITLE_CHARACTERS = 250;  // Pushover's; ntfy and a Telegram audio title get the same
inline constexpr std::size_t TELEGRAM_MESSAGE_CHARACTERS = 4096;
inline constexpr std::size_t TELEGRAM_CAPTION_CHARACTERS = 1024;
inline constexpr std::size_t DISCORD_CONTENT_CHARACTERS = 2000;
inline constexpr std::size_t NTFY_MESSAGE_BYTES = 4096;  // longer, ntfy turns the message into an attachment

// What a page's push notice says. The text has one line each for the page,
// its tone set, when it was on the air (UTC), the instance and its role,
// and for a recorded page the recording's name and length. Control
// characters in the names become blanks and bytes that are not UTF-8
// become U+FFFD, so the texts are always valid UTF-8.
struct PushNotice {
  std::string title;  // "Page: Engine 5", "Recording: Engine 5", "Test: …" for a test notice
  std::string text;
};
PushNotice push_notice(const PageEvent& event);

enum class TextMeasure { characters, bytes };  // characters: UTF-16 code units, as the services count

// `text` (valid UTF-8) cut to at most `limit` of `measure`, on a character
// boundary and ending in "…" when cut.
std::string fit_text(std::string_view text, std::size_t limit, TextMeasure measure);

enum class PushService { pushover, ntfy, telegram, discord };

// What an answer of `service` means. Pushover needs "status": 1 and
// Telegram "ok": true in a 2xx answer, ntfy and Discord a 2xx answer; a
// refusal's detail carries the service's own reason.
ChannelAttempt push_verdict(PushService service, const HttpAnswer& answer, const ChannelLimits& limits);

// Why a setting is refused ("the Pushover priority must be -2 to 2, not
// 3"), or the empty text when it is taken. A secret is never repeated.
std::string pushover_priority_problem(int priority);
std::string pushover_emergency_problem(int retry_seconds, int expire_seconds);
std::string pushover_key_problem(std::string_view what, std::string_view key);  // what: "application token"
std::string ntfy_priority_problem(int priority);
std::string ntfy_topic_problem(std::string_view topic);
std::string ntfy_token_problem(std::string_view access_token);
std::string telegram_token_problem(std::string_view bot_token);
std::string telegram_chat_problem(std::string_view chat_id);
// A base URL that paths are added to: http or https, no query or fragment.
std::string service_url_problem(std::string_view url);

struct PushoverSettings {
  std::string token;          // the application's API token
  std::string user;           // the user or group key
  int priority = 1;           // -2 to 2; 2 makes the service repeat it until acknowledged
  int retry_seconds = 60;     // with priority 2: how often it is repeated, at least 30
  int expire_seconds = 3600;  // with priority 2: for how long, at most 10800
  std::string base_url = PUSHOVER_URL;
};
std::string pushover_settings_problem(const PushoverSettings& settings);

struct NtfySettings {
  std::string topic;
  int priority = 4;               // 1 to 5
  std::string access_token = {};  // sent as "Authorization: Bearer …"; empty: none
  std::string server = NTFY_URL;
};
std::string ntfy_settings_problem(const NtfySettings& settings);

struct TelegramSettings {
  std::string bot_token;  // "123456789:AA…"
  std::string chat_id;    // a chat number ("-1001234567890") or "@channel_name"
  std::string base_url = TELEGRAM_URL;
};
std::string telegram_settings_problem(const TelegramSettings& settings);

// The requests, as the services document them. A recorded page's request
// carries the recording's bytes; it fails with a Failure when they cannot be
// read. The file name sent is the recording's own, its control characters,
// quotes and backslashes replaced by "_".
//
// Pushover: POST {base}/1/messages.json, a form of token, user, title,
// message, priority, timestamp (the on-air time), with priority 2 also
// retry and expire. The service takes only images, so a recorded page is a
// text naming its recording.
HttpRequest pushover_request(const PushoverSettings& settings, const PageEvent& event);
// ntfy: found, POST {server}/{topic} with the text as body; recorded, PUT of
// the MP3 with the text in Message and the name in Filename; both with
// Title, Priority and Tags. A header value that is not printable ASCII goes
// as RFC 2047 encoded words (UTF-8, Base64), which ntfy decodes, so no line
// break or raw 8-bit byte reaches a header.
HttpRequest ntfy_request(const NtfySettings& settings, const PageEvent& event);
// Telegram: found, POST {base}/bot{token}/sendMessage with JSON {chat_id,
// text}; recorded, POST {base}/bot{token}/sendAudio, a form of chat_id,
// audio (the MP3), caption, duration (whole seconds) and title.
HttpRequest telegram_request(const TelegramSettings& settings, const PageEvent& event);
// Discord: POST {webhook_url} with JSON {content, allowed_mentions: {parse:
// []}} (no description can mention @everyone); recorded, a form of
// payload_json and files[0] (the MP3).
HttpRequest discord_request(std::string_view webhook_url, const PageEvent& event);

class PushoverChannel final : public PageChannel {
 public:
  explicit PushoverChannel(PushoverSettings settings, ChannelLimits limits = {});
  std::string name() const override;  // "pushover https://api.pushover.net/…"
  ChannelAttempt attempt(const PageEvent& event) override;

 private:
  PushoverSettings settings_;
  ChannelLimits limits_;
};

class NtfyChannel final : public PageChannel {
 public:
  explicit NtfyChannel(NtfySettings settings, ChannelLimits limits = {});
  std::string name() const override;  // "ntfy https://ntfy.sh/…": a topic on a public server is as good as a password
  ChannelAttempt attempt(const PageEvent& event) override;

 private:
  NtfySettings settings_;
  ChannelLimits limits_;
};

class TelegramChannel final : public PageChannel {
 public:
  explicit TelegramChannel(TelegramSettings settings, ChannelLimits limits = {});
  std::string name() const override;  // "telegram https://api.telegram.org/…"
  ChannelAttempt attempt(const PageEvent& event) override;

 private:
  TelegramSettings settings_;
  ChannelLimits limits_;
};

class DiscordChannel final : public PageChannel {
 public:
  explicit DiscordChannel(std::string webhook_url, ChannelLimits limits = {});
  std::string name() const override;  // "discord https://discord.com/…"
  ChannelAttempt attempt(const PageEvent& event) override;

 private:
  std::string webhook_url_;
  ChannelLimits limits_;
};

}  // namespace korvane
