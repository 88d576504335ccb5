/*
 * Keeps the running counters behind Metrics. Each count_ call adds one to an atomic. A page
 * instead adds to a map entry under pages_lock_. counts() copies everything into a MetricCounts
 * for a scrape. Enum values pick array slots through index_of. Nothing is reset, and the start
 * time and the steady-clock origin are fixed when the object is constructed.
 */
#include "core/metrics.hpp"

#include "core/clock.hpp"

namespace korvane {

namespace {

// For enums without explicit values, the index is the declaration position, which matches the
// order of the *_NAMES arrays that size the tallies.
template <class Enum>
std::size_t index_of(Enum value) {
  return static_cast<std::size_t>(value);
}

}  // namespace

Metrics::Metrics() : start_time_seconds_(now_seconds()), started_(std::chrono::steady_clock::now()) {}

void Metrics::count_page(const std::string& toneset, const std::string& description) {
  std::pair key{toneset, description};  // copied before the lock is taken
  const std::lock_guard hold(pages_lock_);
  // A tone set and description pair seen for the first time is inserted at zero by operator[] and
  // becomes 1.
  ++pages_[std::move(key)];
}

void Metrics::count_mail(MailKind kind, bool sent) { mails_[index_of(kind)].count(sent); }

void Metrics::count_upload(bool sent) { uploads_.count(sent); }

void Metrics::count_service_request(ServiceRequest request, bool sent) {
  service_requests_[index_of(request)].count(sent);
}

void Metrics::count_channel_notice(PageChannelKind channel, bool sent) { channel_notices_[index_of(channel)].count(sent); }

void Metrics::count_tone_reload(bool failed) {
  tone_reloads_.fetch_add(1, RELAXED);
  // The release pairs with counts()' acquire load, so a reader that sees this failure also sees
  // the reload counted just before it.
  if (failed) tone_reload_failures_.fetch_add(1, std::memory_order_release);
}

void Metrics::input_alarm_changed(InputAlarm alarm, bool active) {
  // exchange hands back the previous state, so only an inactive-to-active change counts. The
  // reports false, true, true, false, true give two starts.
  const bool was_active = alarms_active_[index_of(alarm)].exchange(active, RELAXED);
  if (active && !was_active) alarm_starts_[index_of(alarm)].fetch_add(1, RELAXED);
}

MetricCounts Metrics::counts() const {
  MetricCounts counts;
  counts.start_time_seconds = start_time_seconds_;
  counts.uptime_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  {
    // Only the page map is read under the lock. The other counters are loaded one by one without
    // it, so the counts are not one shared instant across fields.
    const std::lock_guard hold(pages_lock_);
    counts.pages.reserve(pages_.size());
    for (const auto& [key, pages] : pages_) counts.pages.push_back({key.first, key.second, pages});
  }
  counts.alert_tasks_running = alert_tasks_.load(RELAXED);
  for (std::size_t kind = 0; kind < mails_.size(); ++kind) counts.mails[kind] = mails_[kind].read();
  counts.uploads = uploads_.read();
  for (std::size_t request = 0; request < service_requests_.size(); ++request) {
    counts.service_requests[request] = service_requests_[request].read();
  }
  for (std::size_t channel = 0; channel < channel_notices_.size(); ++channel) {
    counts.channel_notices[channel] = channel_notices_[channel].read();
  }
  // Failures first: a reload is counted before its failure, so a scrape
  // never shows more failures than reloads.
  counts.tone_reload_failures = tone_reload_failures_.load(std::memory_order_acquire);
  counts.outbox_messages = outbox_messages_.load(RELAXED);
  counts.outbox_delivered = outbox_delivered_.load(RELAXED);
  counts.outbox_expired = outbox_expired_.load(RELAXED);
  // Loaded after the acquire of the failures, so it is at least that failure count.
  counts.tone_reloads = tone_reloads_.load(RELAXED);
  for (std::size_t alarm = 0; alarm < alarms_active_.size(); ++alarm) {
    counts.input_alarms_active[alarm] = alarms_active_[alarm].load(RELAXED);
    counts.input_alarm_starts[alarm] = alarm_starts_[alarm].load(RELAXED);
  }
  return counts;
}

}  // namespace korvane
