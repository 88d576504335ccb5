// What the page channels (webhooks, push services, MQTT) are told about a
// page: one notice when it is found, one when its recording is ready. The
// same JSON form goes to every channel that carries JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// test: what "Send a test notice" sends, never about a page; receivers
// that act on pages act on "page" and "page.recorded" only.
enum class PageEventKind { found, recorded, test };

struct EventRecording {
  std::string file;  // ./audio/NAME.mp3
  double duration_seconds = 0;
  std::uintmax_t size_bytes = 0;
  bool operator==(const EventRecording&) const = default;
};

struct PageEvent {
  PageEventKind kind = PageEventKind::found;
  std::string toneset;  // the tone set's section name
  std::string description;
  double on_air = 0;                        // when the page was on the air, seconds since the epoch
  std::string instance;                     // instance_id
  std::string role;                         // "primary" or "backup"
  std::optional<EventRecording> recording;  // with recorded only
  bool operator==(const PageEvent&) const = default;
};

// "page", "page.recorded" or "test".
std::string_view event_name(PageEventKind kind);

// {"event", "toneset", "description", "on_air" (UTC, "2024-05-01T12:51:30.900Z"),
// "on_air_epoch", "instance", "role"}, and with a recording
// "recording": {"name", "duration_seconds", "size_bytes"}: its file name
// only, never the folder.
nlohmann::json event_json(const PageEvent& event);

// The JSON text of a notice. Text that is not UTF-8 (a description typed in
// another code page) is sent with U+FFFD in place of the bad bytes, so the
// text is always valid JSON.
std::string event_text(const PageEvent& event);

}  // namespace korvane
