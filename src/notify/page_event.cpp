/*
 * Turns a PageEvent into the JSON notice the channels send. event_json builds the object, adding a
 * recording block only when the event carries one, and event_text renders it as text; utc_text
 * gives the readable on_air form beside the raw epoch number.
 */
#include "notify/page_event.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace korvane {

namespace {

// Milliseconds are kept: two pages of one station seconds apart stay apart.
std::string utc_text(double epoch_seconds) {
  // A NaN or infinite time would make the casts below meaningless, so it is shown as the epoch
  // itself.
  if (!std::isfinite(epoch_seconds)) epoch_seconds = 0;
  const double whole_seconds = std::floor(epoch_seconds);
  const auto whole = static_cast<std::time_t>(whole_seconds);
  auto milliseconds = static_cast<int>(std::lround((epoch_seconds - whole_seconds) * 1000));
  // Rounding can reach 1000: a fraction of 0.9996 s gives 999.6, rounded to 1000, which is held at
  // 999 rather than printed as ".1000Z".
  if (milliseconds > 999) milliseconds = 999;
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", milliseconds);
  return std::string(text, length) + fraction;
}

}  // namespace

std::string_view event_name(PageEventKind kind) {
  switch (kind) {
    case PageEventKind::found:
      return "page";
    case PageEventKind::recorded:
      return "page.recorded";
    case PageEventKind::test:
      return "test";
  }
  // Reached only for a value outside the three enumerators, which is named a page.
  return "page";
}

nlohmann::json event_json(const PageEvent& event) {
  nlohmann::json json = {
      {"event", event_name(event.kind)},
      {"toneset", event.toneset},
      {"description", event.description},
      {"on_air", utc_text(event.on_air)},
      {"on_air_epoch", event.on_air},
      {"instance", event.instance},
      {"role", event.role},
  };
  if (event.recording) {
    json["recording"] = {
        {"name", std::filesystem::path(event.recording->file).filename().string()},
        {"duration_seconds", event.recording->duration_seconds},
        {"size_bytes", event.recording->size_bytes},
    };
  }
  return json;
}

std::string event_text(const PageEvent& event) {
  // Compact output with no indent and non-ASCII kept as UTF-8; bad bytes become U+FFFD instead of
  // making dump throw.
  return event_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvane
