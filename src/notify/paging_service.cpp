/*
 * Talks GraphQL to the paging service over HTTPS. Every request goes through run_query, which
 * posts the query as JSON with the SecretKey and Authorization headers, bounds it by the
 * endpoint's time-outs and returns the parsed answer, or the number 0 for a status other than 200.
 * The alert functions build their mutation texts with the service_detail helpers, judge answers
 * with answer_failed and log each step; send_audio_alert retries on its waits,
 * send_audio_alert_once tries once for the outbox.
 */
#include "notify/paging_service.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "core/tasks.hpp"
#include "core/whole_file.hpp"
#include "notify/curl_easy.hpp"
#include "notify/tls_trust.hpp"

namespace korvane {

namespace service_detail {

std::string graphql_string(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    // Only the quote and the backslash are escaped: a"b becomes a\"b inside the request's quotes.
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text;
}

std::string service_time_text(double alert_time) {
  // floor drops the fraction toward the earlier second, also before the epoch; 12.9 gives second
  // 12.
  const auto whole = static_cast<std::time_t>(std::floor(alert_time));
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

std::string prealert_request(const std::string& time_text, const std::string& pager_group) {
  return "mutation {addAlert(kvnReceivedDate: \"" + graphql_string(time_text) +
         "\", pagerGroup: [\"" + graphql_string(pager_group) +
         "\"]){_id textAlert pagerGroup subscriberId}}";
}

std::string audioalert_request(const std::string& time_text, const std::string& pager_group,
                               const std::string& audio_base64, const PrealertId& prealert_id) {
  std::string text = "mutation {addAlert(";
  // The _id goes in only with a prealert id, tying the audio to that alert; without one the
  // arguments start at kvnReceivedDate.
  if (prealert_id) text += "_id: \"" + graphql_string(*prealert_id) + "\", ";
  text += "kvnReceivedDate: \"" + graphql_string(time_text) + "\", pagerGroup: [\"" +
          graphql_string(pager_group) + "\"],audio: \"" + graphql_string(audio_base64) +
          "\"){_id textAlert pagerGroup audioUrl subscriberId}}";
  return text;
}

bool answer_failed(const nlohmann::json& answer) {
  // 0 is what run_query gives for a status other than 200; otherwise the whole dumped answer is
  // searched, so "error" in any key or value counts.
  return answer == 0 || answer.dump().find("error") != std::string::npos;
}

}  // namespace service_detail

namespace {

using namespace service_detail;

// A header line for libcurl; an empty value needs the "Name;" form, and a
// line break would let a value add headers of its own.
std::string header_line(const std::string& name, const std::string& value) {
  // Checked before anything is sent, so a line break in a key fails the request without a
  // connection.
  if (value.find_first_of("\r\n") != std::string::npos)
    throw Failure("the " + name + " header value holds a line break");
  return value.empty() ? name + ";" : name + ": " + value;
}

// Waits as the operator reads them: "10" for whole seconds.
std::string seconds_text(double seconds) {
  // The 1e15 bound keeps the cast to long long in range; 10.0 gives "10" and 2.5 goes to
  // format_real.
  if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
    return std::to_string(static_cast<long long>(seconds));
  return format_real(seconds);
}

}  // namespace

long request_limit_seconds(const ServiceEndpoint& endpoint) { return 10 * endpoint.timeout_seconds; }

std::string default_service_url(std::string_view version) {
  // A version text such as "3.2UAT" picks the acceptance URL; any other picks production.
  return version.ends_with("UAT") ? SERVICE_URL_ACCEPTANCE : SERVICE_URL_PRODUCTION;
}

ServiceEndpoint service_endpoint(std::string_view version) {
  ServiceEndpoint endpoint;
  const char* url = std::getenv(SERVICE_URL_VARIABLE);
  // An empty KORVANE_SERVICE_URL counts as unset; an empty key is kept and sent as the bare
  // "SecretKey;" header.
  endpoint.url = (url != nullptr && *url != '\0') ? url : default_service_url(version);
  const char* key = std::getenv(SERVICE_KEY_VARIABLE);
  endpoint.client_key = key != nullptr ? key : "";
  return endpoint;
}

nlohmann::json run_query(const ServiceEndpoint& endpoint, Logger& log, const std::string& query,
                         const std::string& api_key) {
  const std::string body = nlohmann::json{{"query", query}}.dump();
  const auto headers = make_slist({"Content-Type: application/json",
                                   header_line("SecretKey", endpoint.client_key),
                                   header_line("Authorization", "KVNApiKey " + api_key)});
  std::string answer;

  CurlEasy handle;
  handle.set(CURLOPT_URL, endpoint.url.c_str());
  // Only HTTPS: the keys never travel in the clear and the server is verified.
  handle.set(CURLOPT_PROTOCOLS_STR, "https");
  apply_tls_trust(handle.get());
  handle.set(CURLOPT_HTTPHEADER, headers.get());
  // The size is set before COPYPOSTFIELDS so libcurl copies exactly body.size() bytes, and the
  // copy leaves the request independent of body.
  handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  handle.set(CURLOPT_COPYPOSTFIELDS, body.c_str());
  handle.set(CURLOPT_WRITEFUNCTION, collect_body);
  handle.set(CURLOPT_WRITEDATA, &answer);
  // A silent service ends the request: nothing moving for the time-out, or
  // the request's limit in all.
  handle.set(CURLOPT_CONNECTTIMEOUT, endpoint.timeout_seconds);
  // Less than one byte a second for timeout_seconds ends the transfer; CURLOPT_TIMEOUT caps the
  // whole request at ten times that, 300 seconds by default.
  handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  handle.set(CURLOPT_LOW_SPEED_TIME, endpoint.timeout_seconds);
  handle.set(CURLOPT_TIMEOUT, request_limit_seconds(endpoint));
  handle.perform();

  const long status = handle.response_code();
  // The status is logged with the query and returned as the JSON number 0, which answer_failed
  // treats as failure.
  if (status != 200) {
    log.line("Query failed to run by returning code of " + std::to_string(status) + ". " + query);
    return 0;
  }
  return nlohmann::json::parse(answer);
}

PrealertId send_prealert(const ServiceEndpoint& endpoint, Logger& log, const std::string& pager_group,
                         double alert_time, const std::string& api_key) {
  try {
    const std::string request = prealert_request(service_time_text(alert_time), pager_group);
    log.line(request);
    const nlohmann::json answer = run_query(endpoint, log, request, api_key);
    log.line(answer.dump());
    if (answer_failed(answer)) {
      log.line("OzL prealert error while sending");
      log.line(answer.dump());
      return std::nullopt;
    }
    // The id is taken first so that an answer without one is never logged
    // as a success.
    const nlohmann::json& id = answer.at("data").at("addAlert").at("_id");
    if (id.is_null()) throw Failure("the prealert answer has no _id");
    log.line("succesfully sent OzL prealert");
    // A non-string _id is kept as its JSON text, so 42 becomes "42".
    return id.is_string() ? id.get<std::string>() : id.dump();
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
  } catch (...) {
    log.line(current_exception_details());
  }
  return std::nullopt;
}

AudioAlertResult send_audio_alert(const ServiceEndpoint& endpoint, Logger& log, const std::string& pager_group,
                                  double alert_time, const std::string& audio_file, const std::string& api_key,
                                  const PrealertId& prealert_id, std::span<const double> waits) {
  std::string request;
  // The file is read and encoded once, before any attempt, so every retry sends the same request.
  try {
    request = audioalert_request(service_time_text(alert_time), pager_group,
                                 base64_encode(read_file_bytes(audio_file, "audio file")), prealert_id);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    return AudioAlertResult::unreadable;
  }

  // One attempt per entry of waits; failed answers and thrown errors both raise failures, so with
  // AUDIO_ALERT_WAITS the third failure waits 30 seconds.
  for (std::size_t failures = 0; failures < waits.size();) {
    log.line(prealert_id ? "using prealert_id to send audio"
                         : "no prealert_id to use, sending audio without it");
    try {
      const nlohmann::json answer = run_query(endpoint, log, request, api_key);
      if (!answer_failed(answer)) {
        log.line("succesfully sent OzL audio alert");
        return AudioAlertResult::accepted;
      }
      ++failures;
      log.line("OzL audio alert error while sending");
      log.line(request);
      log.line(answer.dump());
    } catch (const std::exception& failure) {
      ++failures;
      log.line(exception_details(failure));
    }
    // failures was just raised, so it lies between 1 and waits.size() and the index stays in
    // range.
    const double wait = waits[failures - 1];
    log.line("OzL audio alert failed, retry attempt " + std::to_string(failures) + " in " +
             seconds_text(wait) + " seconds");
    wait_sec(wait);
  }
  log.line("OzL audio alert failed to send");
  return AudioAlertResult::failed;
}

bool send_audio_alert_once(const ServiceEndpoint& endpoint, Logger& log, const std::string& pager_group,
                           double alert_time, const std::string& audio_file, const std::string& api_key,
                           const PrealertId& prealert_id) {
  try {
    // Built anew on each call, so the file is read at attempt time; a missing file throws and is
    // logged below as a plain failure.
    const std::string request =
        audioalert_request(service_time_text(alert_time), pager_group,
                           base64_encode(read_file_bytes(audio_file, "audio file")), prealert_id);
    log.line(prealert_id ? "using prealert_id to send audio" : "no prealert_id to use, sending audio without it");
    const nlohmann::json answer = run_query(endpoint, log, request, api_key);
    if (!answer_failed(answer)) {
      log.line("succesfully sent OzL audio alert");
      return true;
    }
    log.line("OzL audio alert error while sending");
    log.line(answer.dump());
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
  } catch (...) {
    log.line(current_exception_details());
  }
  return false;
}

}  // namespace korvane
