/*
 * Turns a page event into one notice text and, for each service, into the HTTP request that
 * service takes, then judges the service's answer. Each channel's attempt first runs its settings
 * check and sends nothing when that check reports a problem. Otherwise send_to_service builds the
 * request, sends it under guarded_attempt, lets push_verdict read the answer and scrubs the
 * channel's secrets from the resulting detail. push_notice feeds every request builder, fit_text
 * cuts each field to the service's limit in UTF-16 units or bytes, and header_value encodes ntfy's
 * header values. Each *_settings_problem reports only the first refusal, in a fixed order.
 */
#include "notify/push_services.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/base64.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

using nlohmann::json;

// Three bytes in UTF-8 but one UTF-16 unit, so it costs 1 under TextMeasure::characters and 3
// under TextMeasure::bytes.
constexpr std::string_view ELLIPSIS = "…";
constexpr std::size_t REASON_CHARACTERS = 300;  // of a service's reason in a log line
// RFC 2047 allows 75 characters a word: "=?UTF-8?B?", 60 Base64 digits, "?=".
constexpr std::size_t ENCODED_WORD_BYTES = 45;

// The replacement rule of event_text: each byte that is not UTF-8 becomes U+FFFD.
std::string valid_utf8(std::string_view text) {
  // Serializing with error_handler_t::replace writes each invalid byte as U+FFFD, and ensure_ascii
  // false keeps valid text raw; parsing the quoted result back yields the repaired string.
  const std::string quoted = json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  return json::parse(quoted).get<std::string>();
}

// A name as one line of valid UTF-8.
std::string one_line(std::string_view text) {
  std::string line = valid_utf8(text);
  // Replacing control characters with blanks keeps each name to its one line of the notice.
  std::replace_if(line.begin(), line.end(), is_control, ' ');
  return line;
}

// The length of a UTF-8 sequence, read from its lead byte. Example: 'a' gives 1, 0xC3 (é) gives 2,
// 0xE2 (…) gives 3, and 0xF0 gives 4.
std::size_t sequence_bytes(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

// A character beyond U+FFFF (four bytes) is two UTF-16 code units.
std::size_t measured(std::size_t bytes, TextMeasure measure) {
  if (measure == TextMeasure::bytes) return bytes;
  return bytes == 4 ? 2 : 1;
}

std::string on_air_text(const PageEvent& event) {
  // Relies on event_json's fixed-width ISO form: characters 0–9 are the date and 11–18 the time,
  // so the fraction and "Z" are dropped.
  const std::string iso = event_json(event)["on_air"].get<std::string>();  // 2024-05-01T12:51:30.900Z
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

std::string length_text(double seconds) {
  // Negative lengths become 0 and non-finite ones 0. Example: 125.4 rounds to 125 and gives "2 min
  // 5 s"; 59.6 rounds to 60 and gives "1 min 0 s".
  const long whole = std::isfinite(seconds) ? std::lround(std::max(seconds, 0.0)) : 0;
  if (whole < 60) return std::to_string(whole) + " s";
  return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

// The recording's file name as a form or header may carry it.
std::string upload_name(const EventRecording& recording) {
  // Only the last path component is kept. Quotes and backslashes are replaced because the name
  // goes inside a quoted filename in a form part or header.
  std::string name = valid_utf8(std::filesystem::path(recording.file).filename().string());
  std::replace_if(
      name.begin(), name.end(), [](char c) { return is_control(c) || c == '"' || c == '\\'; }, '_');
  return name.empty() ? "recording.mp3" : name;
}

FormPart form_field(std::string name, std::string data) {
  return {.name = std::move(name), .data = std::move(data), .filename = {}, .content_type = {}};
}

// The recording as a form's file part.
FormPart recording_part(std::string name, const EventRecording& recording) {
  // read_file_bytes reads the whole recording into the part, so the file is read each time a
  // request is built.
  return {.name = std::move(name),
          .data = read_file_bytes(recording.file, "recording"),
          .filename = upload_name(recording),
          .content_type = "audio/mpeg"};
}

// `base` with `path` (starting with "/") added; a "/" ending the base is dropped.
std::string joined(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

bool plain_header_text(std::string_view value) {
  // Any "=?" is refused as well, since a decoder could read it as the start of an encoded word.
  return value.find("=?") == std::string_view::npos &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// Printable ASCII as it is; anything else (line breaks, 8-bit text, or what
// a decoder would take for an encoded word) as encoded words of whole
// characters, joined by blanks that decoders drop.
std::string header_value(std::string_view value) {
  // Splits the value into words of at most 45 bytes on character boundaries. 45 bytes give 60
  // Base64 digits, and with the 12-character wrapper that makes 72, within the 75 an encoded word
  // may have. Example: 100 ASCII bytes containing a line break give words of 45, 45 and 10 bytes.
  if (plain_header_text(value)) return std::string(value);
  std::string words;
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = start;
    while (end < value.size()) {
      const std::size_t next = end + sequence_bytes(static_cast<unsigned char>(value[end]));
      if (next - start > ENCODED_WORD_BYTES) break;
      // The min keeps end inside the value when a lead byte claims more bytes than remain.
      end = std::min(next, value.size());
    }
    if (!words.empty()) words += ' ';
    words += "=?UTF-8?B?" + base64_encode(value.substr(start, end - start)) + "?=";
    start = end;
  }
  return words;
}

bool all_of_chars(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Restricting isalnum to bytes below 0x80 keeps letters from other scripts out. Empty text
    // passes, because all_of holds on an empty range.
    return (byte < 0x80 && std::isalnum(byte) != 0) || extra.find(c) != std::string_view::npos;
  });
}

std::string range_problem(std::string_view what, int value, int lowest, int highest) {
  // Both bounds are inclusive.
  if (value >= lowest && value <= highest) return "";
  return "the " + std::string(what) + " must be " + std::to_string(lowest) + " to " + std::to_string(highest) +
         ", not " + std::to_string(value);
}

// An empty problem stays empty, so first_problem passes over it.
std::string refused_url(std::string_view what, std::string_view problem) {
  return problem.empty() ? "" : "the " + std::string(what) + " is refused: " + std::string(problem);
}

// Every check in the list has already run when it is built; only the first non-empty result, in
// list order, is reported.
std::string first_problem(std::initializer_list<std::string> problems) {
  for (const std::string& problem : problems)
    if (!problem.empty()) return problem;
  return "";
}

// Telegram takes a chat number as a number; a channel's "@name" as text.
json telegram_chat(std::string_view chat_id) {
  long long number = 0;
  // from_chars accepts a leading "-", so "-1001234567890" becomes a number. "@name", "+5" and the
  // empty string stay strings.
  const auto [end, error] = std::from_chars(chat_id.data(), chat_id.data() + chat_id.size(), number);
  if (error == std::errc() && end == chat_id.data() + chat_id.size()) return number;
  return std::string(chat_id);
}

json discord_payload(const std::string& text) {
  // An empty "parse" list tells Discord to resolve no mentions at all in the content.
  return {{"content", fit_text(text, DISCORD_CONTENT_CHARACTERS, TextMeasure::characters)},
          {"allowed_mentions", {{"parse", json::array()}}}};
}

// The reason a service gives in its refusal, cut for a log line.
std::string service_reason(PushService service, const json& answer) {
  // A body that failed to parse is a discarded value, not an object, and gives no reason.
  if (!answer.is_object()) return "";
  std::string reason;
  if (service == PushService::pushover) {
    const auto errors = answer.find("errors");
    if (errors == answer.end() || !errors->is_array()) return "";
    for (const json& error : *errors)
      if (error.is_string()) reason += (reason.empty() ? "" : "; ") + error.get<std::string>();
  } else {
    const char* field = service == PushService::ntfy       ? "error"
                        : service == PushService::telegram ? "description"
                                                           : "message";
    const auto found = answer.find(field);
    if (found == answer.end() || !found->is_string()) return "";
    reason = found->get<std::string>();
  }
  return fit_text(reason, REASON_CHARACTERS, TextMeasure::characters);
}

// What a 2xx answer must say for the page to count as taken; empty: nothing.
std::string_view confirmation(PushService service) {
  // The text also appears in the refusal's detail when a 2xx answer lacks it.
  if (service == PushService::pushover) return R"("status": 1)";
  if (service == PushService::telegram) return R"("ok": true)";
  return "";
}

bool confirms(PushService service, const json& answer) {
  if (confirmation(service).empty()) return true;
  if (!answer.is_object()) return false;
  // A missing key yields null, which equals neither 1 nor true, so the answer is taken as
  // unconfirmed.
  if (service == PushService::pushover) return answer.value("status", json()) == 1;
  return answer.value("ok", json()) == true;
}

// A service or a proxy before it may echo what it was sent.
ChannelAttempt without_secrets(ChannelAttempt attempt, std::initializer_list<std::string_view> secrets) {
  // Each occurrence is replaced, and the search resumes after the inserted "(hidden)" so the
  // replacement is never matched again. An empty secret is skipped because it would match at every
  // position.
  constexpr std::string_view HIDDEN = "(hidden)";
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = attempt.detail.find(secret); at != std::string::npos;
         at = attempt.detail.find(secret, at + HIDDEN.size()))
      attempt.detail.replace(at, secret.size(), HIDDEN);
  }
  return attempt;
}

// What follows a URL's host, where a webhook keeps its token, and its last
// segment, the token alone; empty when there is no more than "/".
std::pair<std::string_view, std::string_view> url_secrets(std::string_view url) {
  const std::size_t host = url.find("://");
  const std::size_t path = url.find_first_of("/?#", host == std::string_view::npos ? 0 : host + 3);
  if (path == std::string_view::npos || url.size() - path < 2) return {};
  const std::string_view after_host = url.substr(path);
  const std::string_view route = after_host.substr(0, after_host.find_first_of("?#"));
  return {after_host, route.substr(route.find_last_of('/') + 1)};
}

ChannelAttempt send_to_service(PushService service, const std::function<HttpRequest()>& request,
                               const ChannelLimits& limits, std::initializer_list<std::string_view> secrets) {
  // The request is built inside the guarded_attempt call, so a failure while building it, such as
  // an unreadable recording, happens within that guard. The detail is scrubbed whatever the
  // outcome.
  return without_secrets(guarded_attempt([&] { return push_verdict(service, send_http(request(), limits), limits); }),
                         secrets);
}

}  // namespace

// The title prefix has three cases, but the text prefix has only two, so a recorded page's text
// starts with "Page: ". The recording line is added for any kind of event that carries a
// recording.
PushNotice push_notice(const PageEvent& event) {
  const std::string description = one_line(event.description);
  const bool test = event.kind == PageEventKind::test;
  std::string text = (test ? "Test: " : "Page: ") + description + "\nTone set: " + one_line(event.toneset) +
                     "\nOn the air: " + on_air_text(event) + "\nInstance: " + one_line(event.instance) + " (" +
                     one_line(event.role) + ")";
  if (event.recording)
    text += "\nRecording: " + upload_name(*event.recording) + ", " + length_text(event.recording->duration_seconds);
  const bool recorded = event.kind == PageEventKind::recorded;
  return {.title = (recorded ? "Recording: " : test ? "Test: " : "Page: ") + description, .text = std::move(text)};
}

// The first pass measures the whole text; when it fits, the text is returned unchanged. Otherwise
// it is cut to make room for the ellipsis. Example: "abcdefg" with limit 5 characters leaves room
// 4 and gives "abcd…". A byte limit below 3 leaves no room and adds no ellipsis, giving an empty
// string. A four-byte character counting 2 is dropped when only 1 unit of room is left.
std::string fit_text(std::string_view text, std::size_t limit, TextMeasure measure) {
  std::size_t total = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t bytes = sequence_bytes(static_cast<unsigned char>(text[at]));
    total += measured(bytes, measure);
    at += bytes;
  }
  if (total <= limit) return std::string(text);
  const std::size_t ellipsis = measured(ELLIPSIS.size(), measure);
  const std::size_t room = limit >= ellipsis ? limit - ellipsis : 0;
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t bytes = sequence_bytes(static_cast<unsigned char>(text[end]));
    if (used + measured(bytes, measure) > room) break;
    used += measured(bytes, measure);
    end += bytes;
  }
  return std::string(text.substr(0, end)) + (limit >= ellipsis ? std::string(ELLIPSIS) : "");
}

ChannelAttempt push_verdict(PushService service, const HttpAnswer& answer, const ChannelLimits& limits) {
  const std::string detail = answer_detail(answer, limits);
  // Parsing without exceptions means a body that is not JSON becomes a discarded value instead of
  // throwing.
  const json parsed = json::parse(answer.body, nullptr, false);
  if (is_success(answer)) {
    if (confirms(service, parsed)) return {true, detail};
    // Example: a Telegram 200 answer with {"ok": false} fails with its detail followed by ", but
    // the answer does not say "ok": true".
    return {false, detail + ", but the answer does not say " + std::string(confirmation(service))};
  }
  const std::string reason = service_reason(service, parsed);
  return {false, reason.empty() ? detail : detail + ": " + reason};
}

std::string pushover_priority_problem(int priority) { return range_problem("Pushover priority", priority, -2, 2); }

std::string pushover_emergency_problem(int retry_seconds, int expire_seconds) {
  // These checks apply only to priority 2; pushover_settings_problem skips them for other
  // priorities.
  if (retry_seconds < 30)
    return "with priority 2 Pushover repeats a page every 30 seconds or more, not every " +
           std::to_string(retry_seconds);
  if (expire_seconds < 1 || expire_seconds > 10800)
    return "with priority 2 Pushover repeats a page for 1 to 10800 seconds, not " + std::to_string(expire_seconds);
  return "";
}

std::string pushover_key_problem(std::string_view what, std::string_view key) {
  // Exactly 30 ASCII letters and digits.
  if (key.size() == 30 && all_of_chars(key, "")) return "";
  return "the Pushover " + std::string(what) + " must be 30 letters and digits";
}

std::string ntfy_priority_problem(int priority) { return range_problem("ntfy priority", priority, 1, 5); }

std::string ntfy_topic_problem(std::string_view topic) {
  if (!topic.empty() && topic.size() <= 64 && all_of_chars(topic, "-_")) return "";
  return R"(the ntfy topic must be 1 to 64 letters, digits, "-" and "_")";
}

std::string ntfy_token_problem(std::string_view access_token) {
  // An empty token passes, and ntfy_request then sends no Authorization header.
  if (all_of_chars(access_token, "-_.")) return "";
  return R"(the ntfy access token may hold only letters, digits, "-", "_" and ".")";
}

std::string telegram_token_problem(std::string_view bot_token) {
  const std::size_t colon = bot_token.find(':');
  // The part before the colon must be non-empty and all digits, and the part after it non-empty
  // letters, digits, "-" and "_".
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < bot_token.size() &&
      bot_token.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos &&
      all_of_chars(bot_token.substr(colon + 1), "-_"))
    return "";
  return R"(the Telegram bot token must be the bot's number, ":" and letters, digits, "-" and "_")";
}

std::string telegram_chat_problem(std::string_view chat_id) {
  // A size from 6 to 33 means "@" followed by 5 to 32 name characters.
  const bool channel =
      chat_id.starts_with('@') && chat_id.size() >= 6 && chat_id.size() <= 33 && all_of_chars(chat_id.substr(1), "_");
  if (channel || telegram_chat(chat_id).is_number()) return "";
  return R"(the Telegram chat must be a chat number or "@" and a channel name of 5 to 32 letters, digits and "_")";
}

std::string service_url_problem(std::string_view url) {
  if (const std::string problem = http_url_problem(url); !problem.empty()) return problem;
  // Paths are appended to these URLs, so a query or fragment would swallow the appended path.
  if (url.find_first_of("?#") != std::string_view::npos) return "it holds a query or a fragment";
  return "";
}

std::string pushover_settings_problem(const PushoverSettings& settings) {
  // The order sets which problem is reported first: URL, application token, user key, priority,
  // then the priority-2 limits.
  return first_problem(
      {refused_url("Pushover base URL", service_url_problem(settings.base_url)),
       pushover_key_problem("application token", settings.token), pushover_key_problem("user key", settings.user),
       pushover_priority_problem(settings.priority),
       settings.priority == 2 ? pushover_emergency_problem(settings.retry_seconds, settings.expire_seconds) : ""});
}

std::string ntfy_settings_problem(const NtfySettings& settings) {
  return first_problem({refused_url("ntfy server URL", service_url_problem(settings.server)),
                        ntfy_topic_problem(settings.topic), ntfy_priority_problem(settings.priority),
                        ntfy_token_problem(settings.access_token)});
}

std::string telegram_settings_problem(const TelegramSettings& settings) {
  return first_problem({refused_url("Telegram base URL", service_url_problem(settings.base_url)),
                        telegram_token_problem(settings.bot_token), telegram_chat_problem(settings.chat_id)});
}

HttpRequest pushover_request(const PushoverSettings& settings, const PageEvent& event) {
  const PushNotice notice = push_notice(event);
  // Floored to a whole number; a non-finite time is sent as 0.
  const long long on_air = std::isfinite(event.on_air) ? std::llround(std::floor(event.on_air)) : 0;
  std::vector<FormPart> parts = {
      form_field("token", settings.token),
      form_field("user", settings.user),
      form_field("title", fit_text(notice.title, PUSH_TITLE_CHARACTERS, TextMeasure::characters)),
      form_field("message", fit_text(notice.text, PUSHOVER_MESSAGE_CHARACTERS, TextMeasure::characters)),
      form_field("priority", std::to_string(settings.priority)),
      form_field("timestamp", std::to_string(on_air)),
  };
  // Pushover reads retry and expire only for priority 2, so they are sent only then.
  if (settings.priority == 2) {
    parts.push_back(form_field("retry", std::to_string(settings.retry_seconds)));
    parts.push_back(form_field("expire", std::to_string(settings.expire_seconds)));
  }
  return {.method = "POST",
          .url = joined(settings.base_url, "/1/messages.json"),
          .headers = {},
          .body = {},
          .parts = std::move(parts)};
}

HttpRequest ntfy_request(const NtfySettings& settings, const PageEvent& event) {
  const PushNotice notice = push_notice(event);
  // Measured in bytes, because ntfy's message limit is in bytes.
  const std::string message = fit_text(notice.text, NTFY_MESSAGE_BYTES, TextMeasure::bytes);
  HttpRequest request{
      .method = "POST",
      .url = joined(settings.server, "/" + settings.topic),
      .headers = {"Title: " + header_value(fit_text(notice.title, PUSH_TITLE_CHARACTERS, TextMeasure::characters)),
                  "Priority: " + std::to_string(settings.priority)},
      .body = {},
      .parts = {}};
  if (!settings.access_token.empty()) request.headers.push_back("Authorization: Bearer " + settings.access_token);
  if (event.recording) {
    // The recording becomes the body, so the notice text moves to the encoded Message header and
    // the file name to Filename.
    request.method = "PUT";
    request.body = read_file_bytes(event.recording->file, "recording");
    request.headers.insert(request.headers.end(), {"Tags: loud_sound", "Content-Type: audio/mpeg",
                                                   "Filename: " + header_value(upload_name(*event.recording)),
                                                   "Message: " + header_value(message)});
  } else {
    request.body = message;
    request.headers.insert(request.headers.end(), {"Tags: rotating_light", "Content-Type: text/plain; charset=utf-8"});
  }
  return request;
}

HttpRequest telegram_request(const TelegramSettings& settings, const PageEvent& event) {
  const PushNotice notice = push_notice(event);
  // The bot token sits in the URL path, which is why the channel passes it as a secret.
  const std::string bot = joined(settings.base_url, "/bot" + settings.bot_token);
  if (!event.recording) {
    const json message = {{"chat_id", telegram_chat(settings.chat_id)},
                          {"text", fit_text(notice.text, TELEGRAM_MESSAGE_CHARACTERS, TextMeasure::characters)}};
    return {.method = "POST",
            .url = bot + "/sendMessage",
            .headers = {"Content-Type: application/json"},
            .body = message.dump(),
            .parts = {}};
  }
  const EventRecording& recording = *event.recording;
  // Rounded to whole seconds; a non-finite length is sent as 0.
  const long duration = std::isfinite(recording.duration_seconds) ? std::lround(recording.duration_seconds) : 0;
  return {.method = "POST",
          .url = bot + "/sendAudio",
          .headers = {},
          .body = {},
          .parts = {
              form_field("chat_id", settings.chat_id),
              recording_part("audio", recording),
              form_field("caption", fit_text(notice.text, TELEGRAM_CAPTION_CHARACTERS, TextMeasure::characters)),
              form_field("duration", std::to_string(duration)),
              form_field("title", fit_text(notice.title, PUSH_TITLE_CHARACTERS, TextMeasure::characters)),
          }};
}

HttpRequest discord_request(std::string_view webhook_url, const PageEvent& event) {
  const PushNotice notice = push_notice(event);
  json payload = discord_payload(notice.text);
  if (!event.recording)
    return {.method = "POST",
            .url = std::string(webhook_url),
            .headers = {"Content-Type: application/json"},
            .body = payload.dump(),
            .parts = {}};
  const std::string name = upload_name(*event.recording);
  // Attachment id 0 refers to the files[0] part below.
  payload["attachments"] = json::array({{{"id", 0}, {"filename", name}}});
  return {.method = "POST",
          .url = std::string(webhook_url),
          .headers = {},
          .body = {},
          .parts = {
              {.name = "payload_json", .data = payload.dump(), .filename = {}, .content_type = "application/json"},
              recording_part("files[0]", *event.recording),
          }};
}

PushoverChannel::PushoverChannel(PushoverSettings settings, ChannelLimits limits)
    : settings_(std::move(settings)), limits_(limits) {}

std::string PushoverChannel::name() const { return "pushover " + url_for_log(settings_.base_url); }

ChannelAttempt PushoverChannel::attempt(const PageEvent& event) {
  // The settings are checked on every attempt, so a refused setting sends nothing and its problem
  // becomes the attempt's detail.
  if (const std::string problem = pushover_settings_problem(settings_); !problem.empty()) return {false, problem};
  return send_to_service(PushService::pushover, [&] { return pushover_request(settings_, event); }, limits_,
                         {settings_.token, settings_.user});
}

NtfyChannel::NtfyChannel(NtfySettings settings, ChannelLimits limits)
    : settings_(std::move(settings)), limits_(limits) {}

std::string NtfyChannel::name() const { return "ntfy " + url_for_log(settings_.server); }

ChannelAttempt NtfyChannel::attempt(const PageEvent& event) {
  if (const std::string problem = ntfy_settings_problem(settings_); !problem.empty()) return {false, problem};
  // The topic is in the request URL, so it is hidden alongside the access token.
  return send_to_service(PushService::ntfy, [&] { return ntfy_request(settings_, event); }, limits_,
                         {settings_.access_token, settings_.topic});
}

TelegramChannel::TelegramChannel(TelegramSettings settings, ChannelLimits limits)
    : settings_(std::move(settings)), limits_(limits) {}

std::string TelegramChannel::name() const { return "telegram " + url_for_log(settings_.base_url); }

ChannelAttempt TelegramChannel::attempt(const PageEvent& event) {
  if (const std::string problem = telegram_settings_problem(settings_); !problem.empty()) return {false, problem};
  return send_to_service(PushService::telegram, [&] { return telegram_request(settings_, event); }, limits_,
                         {settings_.bot_token});
}

DiscordChannel::DiscordChannel(std::string webhook_url, ChannelLimits limits)
    : webhook_url_(std::move(webhook_url)), limits_(limits) {}

std::string DiscordChannel::name() const { return "discord " + url_for_log(webhook_url_); }

ChannelAttempt DiscordChannel::attempt(const PageEvent& event) {
  // The webhook URL is used whole rather than as a base, so only http_url_problem applies and a
  // query is not refused here.
  if (const std::string problem = http_url_problem(webhook_url_); !problem.empty())
    return {false, refused_url("Discord webhook URL", problem)};
  // The path is listed first and already contains the token, so the token alone is replaced only
  // where it appears without the rest of the path.
  const auto [path, token] = url_secrets(webhook_url_);
  return send_to_service(PushService::discord, [&] { return discord_request(webhook_url_, event); }, limits_,
                         {path, token});
}

}  // namespace korvane
