/*
 * Builds the JSON notice for a PageNotice: notice_json fills the event name, tone set,
 * description, on_air as both UTC text and epoch seconds, instance and role, plus a recording
 * block when present, and notice_text renders it compactly.
 */
#include "notify/page_notice.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace korvane {

namespace {

// Milliseconds are kept: two pages of one station seconds apart stay apart.
std::string utc_text(double epoch_seconds) {
  // A NaN or infinite time is shown as the epoch instead of reaching the casts below.
  if (!std::isfinite(epoch_seconds)) epoch_seconds = 0;
  const double whole_seconds = std::floor(epoch_seconds);
  const auto whole = static_cast<std::time_t>(whole_seconds);
  auto milliseconds = static_cast<int>(std::lround((epoch_seconds - whole_seconds) * 1000));
  // A fraction of 0.9996 s rounds to 1000 and is held at 999.
  if (milliseconds > 999) milliseconds = 999;
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Eight bytes fit the widest text, ".999Z" with its terminator, since milliseconds stay between
  // 0 and 999.
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", milliseconds);
  return std::string(text, length) + fraction;
}

}  // namespace

std::string_view notice_event_name(NoticeEvent event) {
  // Any event other than recorded, found included, is named "page".
  return event == NoticeEvent::recorded ? "page.recorded" : "page";
}

nlohmann::json notice_json(const PageNotice& notice) {
  nlohmann::json json = {
      {"event", notice_event_name(notice.event)},
      {"toneset", notice.toneset},
      {"description", notice.description},
      {"on_air", utc_text(notice.on_air)},
      {"on_air_epoch", notice.on_air},
      {"instance", notice.instance},
      {"role", notice.role},
  };
  if (notice.recording) {
    json["recording"] = {
        {"name", std::filesystem::path(notice.recording->file).filename().string()},
        {"duration_seconds", notice.recording->duration_seconds},
        {"size_bytes", notice.recording->size_bytes},
    };
  }
  return json;
}

std::string notice_text(const PageNotice& notice) {
  return notice_json(notice).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvane
