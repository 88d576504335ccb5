/*
 * Builds, signs and POSTs webhook requests. webhook_request renders the event with event_text,
 * wraps it together with the recording as multipart when the event has one, and signs the finished
 * body with webhook_signature. WebhookChannel::attempt checks the URL, builds a request with the
 * current Unix time and a fresh random boundary, and sends it through send_http under its limits.
 * lower_hex gives the hex form used by both the signature and webhook_digest.
 */
#include "notify/webhook.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>

#include "core/errors.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

// Two lower-case digits per byte, high nibble first: the byte 0xA5 gives "a5", so a 32-byte digest
// gives 64 characters.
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
  // The 16 random bytes become 32 hex digits after "korvane-", 40 characters in all.
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw Failure("no random bytes for the webhook's multipart boundary");
  return "korvane-" + lower_hex(bytes.data(), bytes.size());
}

std::string multipart_body(const std::string& notice, const EventRecording& recording, std::string_view boundary) {
  const std::string audio = read_file_bytes(recording.file, "recording");
  const std::string name = std::filesystem::path(recording.file).filename().string();
  const std::string dashes = "--" + std::string(boundary);
  // Only the recording is searched: the delimiter inside the audio would end its part early, so
  // the body is refused instead of sent broken.
  if (audio.find(dashes) != std::string::npos) throw Failure("the multipart boundary occurs in the recording");
  std::string body;
  body.reserve(notice.size() + audio.size() + 512);
  // The JSON part comes first; each part's headers end with an empty line (CRLF CRLF) before its
  // content.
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
  // The closing delimiter is the boundary line with "--" after it.
  body += "\r\n" + dashes + "--\r\n";
  return body;
}

}  // namespace

std::string webhook_signature(std::string_view secret, std::string_view timestamp, std::string_view body) {
  std::string message;
  message.reserve(timestamp.size() + 1 + body.size());
  // Timestamp "1700000000" and body "{}" sign the message "1700000000.{}".
  message.append(timestamp).append(".").append(body);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length) == nullptr)
    throw Failure("the webhook signature could not be computed");
  // For SHA-256 length is 32, so the value is "sha256=" followed by 64 hex digits.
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
  // Computed last, over request.body as it finally stands, so the multipart framing and the
  // recording are covered by the signature too.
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

WebhookChannel::WebhookChannel(std::string url, std::string secret, WebhookLimits limits)
    : url_(std::move(url)), secret_(std::move(secret)), limits_(limits) {}

// The name goes into results and logs, so only the log form of the URL appears in it.
std::string WebhookChannel::name() const { return "webhook " + webhook_url_for_log(url_); }

ChannelAttempt WebhookChannel::attempt(const PageEvent& event) {
  // Checked before the lambda runs, so a refused URL never reads the recording or draws random
  // bytes.
  if (const std::string problem = webhook_url_problem(url_); !problem.empty())
    return {false, "the webhook URL is refused: " + problem};
  return guarded_attempt([&]() -> ChannelAttempt {
    // A fresh timestamp and boundary for each attempt: every send is signed at its own time.
    WebhookRequest signed_request =
        webhook_request(event, secret_, static_cast<long long>(std::time(nullptr)), random_boundary());
    const HttpAnswer answer = send_http({.method = "POST",
                                         .url = url_,
                                         .headers = std::move(signed_request.headers),
                                         .body = std::move(signed_request.body),
                                         .parts = {}},
                                        limits_);
    return {is_success(answer), answer_detail(answer, limits_)};
  });
}

}  // namespace korvane
