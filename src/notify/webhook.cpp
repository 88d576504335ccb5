#include "notify/webhook.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <memory>

#include "core/errors.hpp"
#include "core/whole_file.hpp"
#include "notify/curl_easy.hpp"
#include "notify/tls_trust.hpp"

namespace korvane {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// One part of a parsed URL; none when it has no such part.
CurlText url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

std::unique_ptr<CURLU, CurlUrlDeleter> parsed_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::string lower_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    hex += DIGITS[bytes[i] >> 4];
    hex += DIGITS[bytes[i] & 0x0f];
  }
  return hex;
}

// A boundary no recording holds but by a chance of one in 2^128.
std::string random_boundary() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw Failure("no random bytes for the webhook's multipart boundary");
  return "korvane-" + lower_hex(bytes.data(), bytes.size());
}

std::string multipart_body(const std::string& notice, const EventRecording& recording, std::string_view boundary) {
  const std::string audio = read_file_bytes(recording.file, "recording");
  const std::string name = std::filesystem::path(recording.file).filename().string();
  const std::string dashes = "--" + std::string(boundary);
  if (audio.find(dashes) != std::string::npos) throw Failure("the multipart boundary occurs in the recording");
  std::string body;
  body.reserve(notice.size() + audio.size() + 512);
  body += dashes +
          "\r\nContent-Disposition: form-data; name=\"notice\"\r\n"
          "Content-Type: application/json\r\n\r\n";
  body += notice;
  // The file name is the recording's own, made of the description's safe
  // characters; quotes and line breaks never reach the header.
  std::string safe_name = name;
  std::replace_if(
      safe_name.begin(), safe_name.end(), [](char c) { return c == '"' || c == '\r' || c == '\n'; }, '_');
  body += "\r\n" + dashes + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"" + safe_name +
          "\"\r\nContent-Type: audio/mpeg\r\n\r\n";
  body += audio;
  body += "\r\n" + dashes + "--\r\n";
  return body;
}

// Reads an answer up to a limit; more is dropped, not stored.
struct CappedAnswer {
  std::string text;
  std::size_t limit = 0;
  bool cut = false;
};

size_t collect_capped(char* data, size_t size, size_t count, void* user) {
  auto& answer = *static_cast<CappedAnswer*>(user);
  const std::size_t bytes = size * count;
  const std::size_t room = answer.limit - std::min(answer.limit, answer.text.size());
  answer.text.append(data, std::min(bytes, room));
  if (bytes > room) answer.cut = true;
  return bytes;
}

}  // namespace

std::string webhook_signature(std::string_view secret, std::string_view timestamp, std::string_view body) {
  std::string message;
  message.reserve(timestamp.size() + 1 + body.size());
  message.append(timestamp).append(".").append(body);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length) == nullptr)
    throw Failure("the webhook signature could not be computed");
  return "sha256=" + lower_hex(digest.data(), length);
}

WebhookRequest webhook_request(const PageEvent& event, std::string_view secret, long long timestamp,
                               std::string_view boundary) {
  WebhookRequest request;
  const std::string text = event_text(event);
  if (event.recording) {
    request.body = multipart_body(text, *event.recording, boundary);
    request.headers.push_back("Content-Type: multipart/form-data; boundary=" + std::string(boundary));
  } else {
    request.body = text;
    request.headers.emplace_back("Content-Type: application/json");
  }
  const std::string time_text = std::to_string(timestamp);
  request.headers.push_back(std::string(WEBHOOK_EVENT_HEADER) + ": " + std::string(event_name(event.kind)));
  request.headers.push_back(std::string(WEBHOOK_TIMESTAMP_HEADER) + ": " + time_text);
  request.headers.push_back(std::string(WEBHOOK_SIGNATURE_HEADER) + ": " +
                            webhook_signature(secret, time_text, request.body));
  return request;
}

std::string webhook_digest(std::string_view url) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(url.data(), url.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    throw Failure("the webhook's digest could not be computed");
  return "sha256:" + lower_hex(digest.data(), length);
}

std::string webhook_url_problem(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
    return "it holds a blank or a control character";
  const auto parsed = parsed_url(url);
  if (!parsed) return "it is not a URL";
  const CurlText scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string_view scheme_text = scheme ? scheme.get() : "";
  if (scheme_text != "http" && scheme_text != "https") return "it is neither an http nor an https URL";
  const CurlText host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host || *host.get() == '\0') return "it names no host";
  return "";
}

std::string webhook_url_for_log(std::string_view url) {
  const auto parsed = parsed_url(url);
  if (!parsed) return "(not a URL)";
  const CurlText scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const CurlText host = url_part(parsed.get(), CURLUPART_HOST);
  const CurlText port = url_part(parsed.get(), CURLUPART_PORT);
  if (!scheme || !host) return "(not a URL)";
  std::string shown = std::string(scheme.get()) + "://" + host.get();
  if (port) shown += ":" + std::string(port.get());
  return shown + "/…";
}

WebhookChannel::WebhookChannel(std::string url, std::string secret, WebhookLimits limits)
    : url_(std::move(url)), secret_(std::move(secret)), limits_(limits) {}

std::string WebhookChannel::name() const { return "webhook " + webhook_url_for_log(url_); }

ChannelAttempt WebhookChannel::attempt(const PageEvent& event) {
  if (const std::string problem = webhook_url_problem(url_); !problem.empty())
    return {false, "the webhook URL is refused: " + problem};
  try {
    const WebhookRequest request =
        webhook_request(event, secret_, static_cast<long long>(std::time(nullptr)), random_boundary());
    const auto headers = make_slist(request.headers);
    CappedAnswer answer{.text = {}, .limit = limits_.answer_bytes, .cut = false};
    CurlEasy handle;
    handle.set(CURLOPT_URL, url_.c_str());
    handle.set(CURLOPT_PROTOCOLS_STR, "http,https");
    handle.set(CURLOPT_FOLLOWLOCATION, 0L);
    apply_tls_trust(handle.get());
    handle.set(CURLOPT_HTTPHEADER, headers.get());
    handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    handle.set(CURLOPT_POSTFIELDS, request.body.data());
    handle.set(CURLOPT_WRITEFUNCTION, collect_capped);
    handle.set(CURLOPT_WRITEDATA, &answer);
    handle.set(CURLOPT_CONNECTTIMEOUT, limits_.timeout_seconds);
    handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    handle.set(CURLOPT_LOW_SPEED_TIME, limits_.timeout_seconds);
    handle.set(CURLOPT_TIMEOUT, limits_.deadline_seconds);
    handle.perform();
    const long status = handle.response_code();
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
      return {false, "answered " + std::to_string(status) + " (a redirect to " +
                         (location ? webhook_url_for_log(location) : std::string("nowhere")) +
                         ", which is not followed)"};
    }
    const std::string cut =
        answer.cut ? " (an answer longer than " + std::to_string(limits_.answer_bytes) + " bytes, read no further)"
                   : "";
    return {status >= 200 && status < 300, "answered " + std::to_string(status) + cut};
  } catch (const std::exception& failure) {
    return {false, failure.what()};
  }
}

}  // namespace korvane
