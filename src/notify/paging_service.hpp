// The paging-service client: the one GraphQL request function `run_query`
// and the two alert requests built on it, the prealert sent when a tone set
// is recognised and the audio alert sent with the recording. Whether the
// service is used at all (API key and tone id present) is the callers'
// decision; the tone sync builds its own query on `run_query`.
//
// Endpoint: https://api.ozl-paging.example/kvn in production and
// https://uat.ozl-paging.example/kvn for acceptance-test builds (version text
// ending in "UAT"). KORVANE_SERVICE_URL, when set, replaces either. The client
// key for the SecretKey header comes from KORVANE_SERVICE_KEY; it is never
// built in and never logged.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

class Logger;

inline constexpr const char* SERVICE_URL_PRODUCTION = "https://api.ozl-paging.example/kvn";
inline constexpr const char* SERVICE_URL_ACCEPTANCE = "https://uat.ozl-paging.example/kvn";
inline constexpr const char* SERVICE_URL_VARIABLE = "KORVANE_SERVICE_URL";
inline constexpr const char* SERVICE_KEY_VARIABLE = "KORVANE_SERVICE_KEY";

// Seconds to wait after failed audio-alert attempts 1 to 10.
inline constexpr std::array<double, 10> AUDIO_ALERT_WAITS = {10, 20, 30, 60, 60, 60, 60, 60, 120, 120};

// Where requests go and how the program identifies itself; fixed at start-up.
struct ServiceEndpoint {
  std::string url;         // ozl_server
  std::string client_key;  // SecretKey header
  long timeout_seconds = 30;  // connect, and a request without progress
};

// The longest one request to `endpoint` can take: libcurl ends it by then,
// whatever the service does (ten times its time-out, for a large recording
// on a slow line).
long request_limit_seconds(const ServiceEndpoint& endpoint);

// The built-in endpoint URL for a version text.
std::string default_service_url(std::string_view version);

// The endpoint for this process: the version's URL unless KORVANE_SERVICE_URL
// is set, and the client key from KORVANE_SERVICE_KEY (empty when unset).
ServiceEndpoint service_endpoint(std::string_view version);

// POSTs {"query": query} with the service's headers. Gives the parsed answer
// on status 200 and the number 0 (after logging why) on any other status.
// Throws on transport failures (CurlError, including an unverifiable
// certificate or a time-out) and on an answer that is not JSON.
nlohmann::json run_query(const ServiceEndpoint& endpoint, Logger& log, const std::string& query,
                         const std::string& api_key);

// The `_id` the service gave a prealert; nullopt when there is none.
using PrealertId = std::optional<std::string>;

// One attempt. Any failure is logged and gives no id.
PrealertId send_prealert(const ServiceEndpoint& endpoint, Logger& log, const std::string& pager_group,
                         double alert_time, const std::string& api_key);

// How the audio alert's attempts ended; unreadable: the recording could
// not be read, so no request was made.
enum class AudioAlertResult { accepted, failed, unreadable };

// Sends the recording, retrying after each failure with the waits of
// `waits` (one attempt per entry).
AudioAlertResult send_audio_alert(const ServiceEndpoint& endpoint, Logger& log, const std::string& pager_group,
                                  double alert_time, const std::string& audio_file, const std::string& api_key,
                                  const PrealertId& prealert_id, std::span<const double> waits = AUDIO_ALERT_WAITS);

// One attempt of the audio alert, for a recording waiting in the outbox:
// the attempt's own log lines, no wait and no retry. True when the service
// accepted it; false on any failure (an unreadable file included). Never
// throws.
bool send_audio_alert_once(const ServiceEndpoint& endpoint, Logger& log, const std::string& pager_group,
                           double alert_time, const std::string& audio_file, const std::string& api_key,
                           const PrealertId& prealert_id);

// The request texts and checks, without a network, exposed for tests.
namespace service_detail {

// `value` as the contents of a GraphQL string: '"' and '\' get a backslash.
std::string graphql_string(std::string_view value);

// "%Y-%m-%dT%H:%M:%SZ" in UTC, the fraction of the second dropped.
std::string service_time_text(double alert_time);

std::string prealert_request(const std::string& time_text, const std::string& pager_group);
std::string audioalert_request(const std::string& time_text, const std::string& pager_group,
                               const std::string& audio_base64, const PrealertId& prealert_id);

// An answer is failed when it is 0 or its text holds "error" anywhere.
bool answer_failed(const nlohmann::json& answer);

}  // namespace service_detail

}  // namespace korvane
