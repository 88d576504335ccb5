// Webhooks: a page notice POSTed to a URL the operator gives. A found page
// goes as JSON; a recorded one as multipart/form-data with the JSON in the
// part "notice" and the recording in the part "audio". Every request is
// signed so that the receiver can tell it came from this station and is
// not an old one sent again: the header X-Korvane-Timestamp holds the Unix
// time of sending and X-Korvane-Signature "sha256=" and the hex HMAC-SHA256,
// under the shared secret, of the timestamp, a ".", and the body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notify/channel_http.hpp"
#include "notify/page_channel.hpp"

namespace korvane {

inline constexpr std::string_view WEBHOOK_TIMESTAMP_HEADER = "X-Korvane-Timestamp";
inline constexpr std::string_view WEBHOOK_SIGNATURE_HEADER = "X-Korvane-Signature";
inline constexpr std::string_view WEBHOOK_EVENT_HEADER = "X-Korvane-Event";

using WebhookLimits = ChannelLimits;

// A request as it goes on the wire: the body and its headers, signed.
struct WebhookRequest {
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
};

// "sha256=" and the lower-case hex HMAC-SHA256 of "{timestamp}.{body}"
// under `secret`.
std::string webhook_signature(std::string_view secret, std::string_view timestamp, std::string_view body);

// The request for `notice`, signed with `secret` at Unix time `timestamp`.
// A recorded notice carries the recording's bytes; `boundary` separates the
// parts (it must not occur in them). Fails with Failure when the recording
// cannot be read.
WebhookRequest webhook_request(const PageEvent& event, std::string_view secret, long long timestamp,
                               std::string_view boundary);

// Whether `url` may be a webhook: http_url_problem's answer.
inline std::string webhook_url_problem(std::string_view url) { return http_url_problem(url); }

// "sha256:" and the hex SHA-256 of `url`: how a waiting notice names its
// webhook without writing a token that the URL may hold.
std::string webhook_digest(std::string_view url);

// `url` as the log shows it: url_for_log's scheme, host and port only.
inline std::string webhook_url_for_log(std::string_view url) { return url_for_log(url); }

class WebhookChannel final : public PageChannel {
 public:
  WebhookChannel(std::string url, std::string secret, WebhookLimits limits = {});

  std::string name() const override;

  // Accepted on a 2xx answer. A redirect is not followed (it fails, naming
  // where it pointed), and neither is a URL that is not a webhook's.
  ChannelAttempt attempt(const PageEvent& event) override;

 private:
  std::string url_;
  std::string secret_;
  WebhookLimits limits_;
};

}  // namespace korvane
