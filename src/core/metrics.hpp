// What a station counts for the fleet's monitoring while it runs: pages per
// tone set, the notices sent and failed, tone reloads, running alert tasks
// and the input-health alarms. Counting is a relaxed atomic step (a page is
// a map update under a lock held for that update only), so the detection
// loop and the alert tasks never wait for a scrape. Counters only grow while
// the process runs. Readings kept elsewhere (level, frequency, overflows)
// are not held here; how all of it is written for a scraper is
// ui/metrics_exposition's concern.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/input_alarm.hpp"

namespace korvane {

// The recipient list an e-mail went to, the GUI's own mail, or an input alarm.
enum class MailKind { text, mp3, amr, gui, health };
inline constexpr std::array<const char*, 5> MAIL_KIND_NAMES = {"text", "mp3", "amr", "gui", "health"};

enum class ServiceRequest { prealert, audio_alert };
inline constexpr std::array<const char*, 2> SERVICE_REQUEST_NAMES = {"prealert", "audio_alert"};

// The page channels beside e-mail, FTP and the paging service.
enum class PageChannelKind { webhook, mqtt, pushover, ntfy, telegram, discord };
inline constexpr std::array<const char*, 6> PAGE_CHANNEL_NAMES = {"webhook", "mqtt",     "pushover",
                                                                  "ntfy",    "telegram", "discord"};

struct SentAndFailed {
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;
};

struct PageCount {
  std::string toneset;      // section name
  std::string description;  // as loaded when the page was counted
  std::uint64_t pages = 0;
};

// The counts at one moment, for a scrape.
struct MetricCounts {
  double start_time_seconds = 0;  // wall clock, since the epoch
  double uptime_seconds = 0;      // steady clock, unaffected by clock changes
  std::vector<PageCount> pages;   // by section name, then description
  std::int64_t alert_tasks_running = 0;
  std::array<SentAndFailed, MAIL_KIND_NAMES.size()> mails{};
  SentAndFailed uploads;
  std::array<SentAndFailed, SERVICE_REQUEST_NAMES.size()> service_requests{};
  std::array<SentAndFailed, PAGE_CHANNEL_NAMES.size()> channel_notices{};
  std::uint64_t tone_reloads = 0;
  std::uint64_t tone_reload_failures = 0;
  std::int64_t outbox_messages = 0;
  std::uint64_t outbox_delivered = 0;
  std::uint64_t outbox_expired = 0;
  std::array<bool, INPUT_ALARM_NAMES.size()> input_alarms_active{};
  std::array<std::uint64_t, INPUT_ALARM_NAMES.size()> input_alarm_starts{};
};

class Metrics {
 public:
  // The start is the moment of construction, once per run.
  Metrics();

  // A page of the tone set `toneset` was recognised.
  void count_page(const std::string& toneset, const std::string& description);
  void count_mail(MailKind kind, bool sent);
  void count_upload(bool sent);
  void count_service_request(ServiceRequest request, bool sent);
  // One event of a page delivered to one target of a channel, or given up.
  void count_channel_notice(PageChannelKind channel, bool sent);
  // One reload of the tone file; `failed` when it left the tables as they
  // were because something went wrong (not when the file was unchanged).
  void count_tone_reload(bool failed);
  // The outbox: how many notices wait in it now, and each one that left it,
  // delivered at a retry or dropped once too old.
  void set_outbox_messages(std::int64_t waiting) { outbox_messages_.store(waiting, RELAXED); }
  void count_outbox_delivered() { outbox_delivered_.fetch_add(1, RELAXED); }
  void count_outbox_expired() { outbox_expired_.fetch_add(1, RELAXED); }

  // An alert task, counted as running for the lifetime of this object.
  class RunningAlert {
   public:
    explicit RunningAlert(Metrics& metrics) : metrics_(metrics) { metrics_.alert_tasks_.fetch_add(1, RELAXED); }
    ~RunningAlert() { metrics_.alert_tasks_.fetch_sub(1, RELAXED); }
    RunningAlert(const RunningAlert&) = delete;
    RunningAlert& operator=(const RunningAlert&) = delete;

   private:
    Metrics& metrics_;
  };

  // The input-health check reports each alarm's state here, as often as it
  // likes: a change from inactive to active counts one alarm start.
  void input_alarm_changed(InputAlarm alarm, bool active);

  MetricCounts counts() const;

 private:
  static constexpr std::memory_order RELAXED = std::memory_order_relaxed;

  struct Tally {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> failed{0};
    void count(bool was_sent) { (was_sent ? sent : failed).fetch_add(1, RELAXED); }
    SentAndFailed read() const { return {sent.load(RELAXED), failed.load(RELAXED)}; }
  };

  const double start_time_seconds_;
  const std::chrono::steady_clock::time_point started_;

  mutable std::mutex pages_lock_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> pages_;

  std::atomic<std::int64_t> alert_tasks_{0};
  std::array<Tally, MAIL_KIND_NAMES.size()> mails_;
  Tally uploads_;
  std::array<Tally, SERVICE_REQUEST_NAMES.size()> service_requests_;
  std::array<Tally, PAGE_CHANNEL_NAMES.size()> channel_notices_;
  std::atomic<std::uint64_t> tone_reloads_{0};
  std::atomic<std::uint64_t> tone_reload_failures_{0};
  std::atomic<std::int64_t> outbox_messages_{0};
  std::atomic<std::uint64_t> outbox_delivered_{0};
  std::atomic<std::uint64_t> outbox_expired_{0};
  std::array<std::atomic<bool>, INPUT_ALARM_NAMES.size()> alarms_active_{};
  std::array<std::atomic<std::uint64_t>, INPUT_ALARM_NAMES.size()> alarm_starts_{};
};

}  // namespace korvane
