/*
 * Keeps undelivered notifications on disk and retries them. Each message is a JSON file of its own
 * in folder_; pick_up reads them at start, and run retries one message at a time. queue stores a
 * new message, keeping it in memory if the disk refuses it. retry_one takes the entry due
 * earliest, marks it busy, attempts it outside the lock, then removes it on delivery or expiry, or
 * records the attempt and rewrites its file. lock_ guards entries_, known_files_ and next_id_.
 * known_files_ stops pick_up from taking in files this run wrote. Unreadable files are moved into
 * OUTBOX_BAD_FOLDER.
 */
#include "notify/outbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "core/log.hpp"
#include "core/metrics.hpp"
#include "core/number_format.hpp"
#include "core/operator_screen.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "notify/mail_header.hpp"

namespace korvane {

namespace {

using nlohmann::json;

constexpr std::string_view FILE_SUFFIX = ".json";
constexpr std::string_view TEMPORARY_MARK = ".json.tmp-";
// Owner read and write only.
constexpr mode_t FILE_MODE = 0600;  // bodies name people and places
constexpr std::size_t LONGEST_TEXT = 256 * 1024;
// Bounds "attempts" read from a file, so the cast to int cannot overflow.
constexpr int MOST_ATTEMPTS = 1'000'000;
constexpr std::size_t MOST_FILES = 1000;  // of one upload

// The order must follow OutboxKind's enumerators, since kind_name and kind_of convert by index;
// each name is also the key of that kind's object in the file.
constexpr std::array<std::string_view, 6> KIND_NAMES = {"mail", "upload", "audio_alert", "webhook", "mqtt", "push"};

std::string kind_name(OutboxKind kind) { return std::string(KIND_NAMES.at(static_cast<std::size_t>(kind))); }

std::string dumped(const json& value) { return value.dump(1, ' ', false, json::error_handler_t::replace); }

// Every refusal becomes an OutboxFileError; pick_up catches it and moves the file aside.
[[noreturn]] void refuse(const std::string& reason) { throw OutboxFileError(reason); }

const json& member(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) refuse(std::string("\"") + key + "\" is missing");
  return *found;
}

std::string text_of(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) refuse(std::string("\"") + key + "\" is not a text");
  std::string text = value.get<std::string>();
  if (text.size() > LONGEST_TEXT) refuse(std::string("\"") + key + "\" is too long");
  return text;
}

// Any finite, non-negative number is accepted, whole or not.
double time_of(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0)
    refuse(std::string("\"") + key + "\" is not a time");
  return value.get<double>();
}

// may_be_empty lets a mail's attach be "", meaning no attachment; otherwise the text must name a
// recording.
std::string recording_of(const json& object, const char* key, bool may_be_empty) {
  std::string path = text_of(object, key);
  if (path.empty() && may_be_empty) return path;
  if (!is_recording_path(path)) refuse(std::string("\"") + key + "\" is not a recording in ./audio");
  return path;
}

std::vector<std::string> texts_of(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_array() || value.size() > MOST_FILES) refuse(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> texts;
  for (const json& item : value) {
    if (!item.is_string()) refuse(std::string("\"") + key + "\" holds something other than texts");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A name not in KIND_NAMES is refused, so kind is always a valid index afterwards.
OutboxKind kind_of(const json& object) {
  const std::string name = text_of(object, "kind");
  for (std::size_t kind = 0; kind < KIND_NAMES.size(); ++kind) {
    if (KIND_NAMES[kind] == name) return static_cast<OutboxKind>(kind);
  }
  refuse("kind \"" + printable(name) + "\" is unknown");
}

// A name no other message of this or another run has: the local time, the
// process and random letters.
std::string new_file_name(double now) {
  // Seeded once per thread. The name has the local time to the second, the process id, eight
  // characters from 36, and the suffix; the fixed-width time makes names of one run sort by time.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string tail;
  for (int i = 0; i < 8; ++i) tail += letters[random() % letters.size()];
  return local_time_text(now, "%Y%m%d-%H%M%S") + "-" + std::to_string(::getpid()) + "-" + tail +
         std::string(FILE_SUFFIX);
}

// A district's hundred recipients would fill a screen in every log line:
// the first three, then how many more.
std::string recipients_in_short(const std::string& to) {
  // E.g. five recipients a, b, c, d, e give "a, b, c and 2 more".
  constexpr std::size_t SHOWN = 3;
  const std::vector<std::string> items = split_address_list(mail_detail::without_trailing_commas(to));
  std::string text;
  for (std::size_t i = 0; i < std::min(SHOWN, items.size()); ++i) {
    text += (i ? ", " : "") + std::string(trimmed(items[i]));
  }
  if (items.size() > SHOWN) text += " and " + std::to_string(items.size() - SHOWN) + " more";
  return text;
}

std::string seconds_text(double seconds) {
  // Whole numbers print without a fraction (30 gives "30"); others go through format_real.
  return seconds == std::floor(seconds) ? std::to_string(static_cast<long long>(seconds)) : format_real(seconds);
}

// Shared by the webhook, MQTT and push forms; recording appears only when the event has one.
json event_form(const PageEvent& event) {
  json form = {{"event", event_name(event.kind)}, {"toneset", event.toneset},   {"description", event.description},
               {"on_air", event.on_air},          {"instance", event.instance}, {"role", event.role}};
  if (event.recording) {
    form["recording"] = {{"file", event.recording->file},
                         {"duration_seconds", event.recording->duration_seconds},
                         {"size_bytes", event.recording->size_bytes}};
  }
  return form;
}

json webhook_form(const OutboxWebhook& webhook) {
  json form = event_form(webhook.event);
  form["target"] = webhook.target;
  return form;
}

PageEvent read_event(const json& part) {
  PageEvent event;
  const std::string kind = text_of(part, "event");
  // Only found and recorded events are read back; any other event name, a test notice's included,
  // is refused.
  if (kind == event_name(PageEventKind::found)) {
    event.kind = PageEventKind::found;
  } else if (kind == event_name(PageEventKind::recorded)) {
    event.kind = PageEventKind::recorded;
  } else {
    refuse("\"event\" \"" + printable(kind) + "\" is unknown");
  }
  event.toneset = text_of(part, "toneset");
  event.description = text_of(part, "description");
  event.on_air = time_of(part, "on_air");
  event.instance = text_of(part, "instance");
  event.role = text_of(part, "role");
  // Only a recorded event must carry a recording; read_event ignores one on a found event.
  if (event.kind == PageEventKind::recorded) {
    const json& recording = member(part, "recording");
    if (!recording.is_object()) refuse("\"recording\" is not an object");
    const json& size = member(recording, "size_bytes");
    // Checked before the get, so a negative or fractional size is refused rather than converted.
    if (!size.is_number_unsigned()) refuse("\"size_bytes\" is not a count");
    event.recording = EventRecording{.file = recording_of(recording, "file", false),
                                     .duration_seconds = time_of(recording, "duration_seconds"),
                                     .size_bytes = size.get<std::uintmax_t>()};
  }
  return event;
}

json push_form(const OutboxPush& push) {
  json form = event_form(push.event);
  form["service"] = push.service;
  // JSON null stands for no priority, and read_push reads it back the same way.
  form["priority"] = push.priority ? json(*push.priority) : json(nullptr);
  return form;
}

OutboxPush read_push(const json& part) {
  // The event's fields lie in the same object as service and priority.
  OutboxPush push{.service = text_of(part, "service"), .priority = std::nullopt, .event = read_event(part)};
  const json& priority = member(part, "priority");
  if (priority.is_number_integer()) {
    push.priority = priority.get<int>();
  } else if (!priority.is_null()) {
    refuse("\"priority\" is neither a whole number nor null");
  }
  return push;
}

}  // namespace

bool is_recording_path(std::string_view path) {
  // Both "./audio/name" and "audio/name" are accepted, with the rest checked by
  // is_plain_file_name; any other path is refused.
  for (std::string_view folder : {"./audio/", "audio/"}) {
    if (!path.starts_with(folder)) continue;
    return is_plain_file_name(path.substr(folder.size()));
  }
  return false;
}

double outbox_retry_delay(int attempts) {
  // attempts is clamped to the table: a negative count uses the first delay, and any count past
  // the end uses the last.
  const auto step = static_cast<std::size_t>(std::clamp(attempts, 0, static_cast<int>(OUTBOX_RETRY_DELAYS.size()) - 1));
  return OUTBOX_RETRY_DELAYS[step];
}

double outbox_due_at(const OutboxMessage& message) {
  // The first retry is counted from queueing and later ones from the last attempt; with attempts 2
  // it is last_attempt_at plus OUTBOX_RETRY_DELAYS[2].
  const double from = message.attempts == 0 ? message.queued_at : message.last_attempt_at;
  return from + outbox_retry_delay(message.attempts);
}

std::string outbox_description(const OutboxMessage& message) {
  switch (message.kind) {
    case OutboxKind::mail:
      return printable(std::string(mail_detail::attachment_kind(message.mail.attach).type) + " e-mail \"" +
                       message.mail.subject + "\" to " + recipients_in_short(message.mail.to));
    case OutboxKind::upload: {
      std::string files;
      for (const auto& file : message.upload.files) files += (files.empty() ? "" : ", ") + file;
      return printable("FTP upload of " + files);
    }
    case OutboxKind::audio_alert:
      return printable("OzL audio alert of " + message.audio_alert.audio_file);
    case OutboxKind::webhook:
      return printable("webhook " + std::string(event_name(message.webhook.event.kind)) + " notice of \"" +
                       message.webhook.event.description + "\"");
    case OutboxKind::mqtt:
      return printable("MQTT " + std::string(event_name(message.mqtt.event.kind)) + " notice of \"" +
                       message.mqtt.event.description + "\"");
    case OutboxKind::push:
      return printable(message.push.service + " " + std::string(event_name(message.push.event.kind)) + " notice of \"" +
                       message.push.event.description + "\"");
  }
  // Reached only for a value outside the enumerators.
  return "notice";
}

std::string outbox_file_text(const OutboxMessage& message) {
  json file = {{"korvane_outbox", OUTBOX_FORMAT},
               {"kind", kind_name(message.kind)},
               {"queued_at", message.queued_at},
               {"attempts", message.attempts},
               {"last_attempt_at", message.last_attempt_at}};
  switch (message.kind) {
    case OutboxKind::mail: {
      const OutboxMail& mail = message.mail;
      file["mail"] = {{"to", mail.to},
                      {"subject", mail.subject},
                      {"body", mail.body},
                      {"attach", mail.attach},
                      {"list", mail.list},
                      {"count_as", mail.count_as},
                      {"group_sent", mail.progress.group_sent},
                      {"individuals_sent", mail.progress.individuals_sent}};
      break;
    }
    case OutboxKind::upload:
      file["upload"] = {{"files", message.upload.files}};
      break;
    case OutboxKind::audio_alert: {
      const OutboxAudioAlert& alert = message.audio_alert;
      file["audio_alert"] = {{"pager_group", alert.pager_group},
                             {"alert_time", alert.alert_time},
                             {"audio_file", alert.audio_file},
                             {"prealert_id", alert.prealert_id ? json(*alert.prealert_id) : json(nullptr)}};
      break;
    }
    case OutboxKind::webhook:
      file["webhook"] = webhook_form(message.webhook);
      break;
    case OutboxKind::mqtt:
      file["mqtt"] = event_form(message.mqtt.event);
      break;
    case OutboxKind::push:
      file["push"] = push_form(message.push);
      break;
  }
  // The trailing newline ends the file's last line.
  return dumped(file) + "\n";
}

OutboxMessage read_outbox_file_text(std::string_view text) {
  // Refused by size before parsing; the parse does not throw and marks bad JSON as discarded
  // instead.
  if (text.size() > OUTBOX_FILE_LIMIT) refuse("larger than " + std::to_string(OUTBOX_FILE_LIMIT) + " bytes");
  const json file = json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) refuse("not a JSON object");
  const json& format = member(file, "korvane_outbox");
  // The format number must match exactly; a file with another number is refused and moved aside.
  if (!format.is_number_integer() || format.get<long long>() != OUTBOX_FORMAT)
    refuse("\"korvane_outbox\" is not " + std::to_string(OUTBOX_FORMAT) + " (written by another version?)");
  OutboxMessage message;
  message.kind = kind_of(file);
  message.queued_at = time_of(file, "queued_at");
  message.last_attempt_at = time_of(file, "last_attempt_at");
  const json& attempts = member(file, "attempts");
  if (!attempts.is_number_integer() || attempts.get<long long>() < 0 || attempts.get<long long>() > MOST_ATTEMPTS)
    refuse("\"attempts\" is not a count");
  message.attempts = static_cast<int>(attempts.get<long long>());

  // The kind's name is also the key of its object, as outbox_file_text writes it.
  const json& part = member(file, KIND_NAMES.at(static_cast<std::size_t>(message.kind)).data());
  if (!part.is_object()) refuse("\"" + kind_name(message.kind) + "\" is not an object");
  switch (message.kind) {
    case OutboxKind::mail: {
      OutboxMail& mail = message.mail;
      mail.to = text_of(part, "to");
      mail.subject = text_of(part, "subject");
      mail.body = text_of(part, "body");
      mail.attach = recording_of(part, "attach", true);
      mail.list = text_of(part, "list");
      mail.count_as = text_of(part, "count_as");
      const json& group_sent = member(part, "group_sent");
      if (!group_sent.is_boolean()) refuse("\"group_sent\" is not true or false");
      mail.progress.group_sent = group_sent.get<bool>();
      mail.progress.individuals_sent = texts_of(part, "individuals_sent");
      break;
    }
    case OutboxKind::upload:
      message.upload.files = texts_of(part, "files");
      for (const auto& path : message.upload.files) {
        // Every file of an upload must be a recording in ./audio, or the whole file is refused.
        if (!is_recording_path(path)) refuse("\"files\" names something other than a recording in ./audio");
      }
      break;
    case OutboxKind::audio_alert: {
      OutboxAudioAlert& alert = message.audio_alert;
      alert.pager_group = text_of(part, "pager_group");
      alert.alert_time = time_of(part, "alert_time");
      alert.audio_file = recording_of(part, "audio_file", false);
      const json& id = member(part, "prealert_id");
      if (id.is_string()) {
        alert.prealert_id = id.get<std::string>();
      } else if (!id.is_null()) {
        refuse("\"prealert_id\" is neither a text nor null");
      }
      break;
    }
    case OutboxKind::webhook:
      message.webhook = {.target = text_of(part, "target"), .event = read_event(part)};
      break;
    case OutboxKind::mqtt:
      message.mqtt.event = read_event(part);
      break;
    case OutboxKind::push:
      message.push = read_push(part);
      break;
  }
  return message;
}

Outbox::Outbox(Logger& log, Metrics& metrics, std::filesystem::path folder, OutboxHooks hooks)
    : log_(log), metrics_(metrics), folder_(std::move(folder)), hooks_(std::move(hooks)) {}

// The text is serialised once, and up to five names are tried. Each name is reserved in
// known_files_ before the file exists; one already known, or one create_file_once does not create,
// moves on to a fresh name. After five failures it throws, and queue keeps the message in memory.
bool Outbox::store_new(Entry& entry) {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) throw Failure("cannot make " + folder_.string() + ": " + error.message());
  const std::string text = outbox_file_text(entry.message);
  for (int tries = 0; tries < 5; ++tries) {
    const std::string name = new_file_name(hooks_.now());
    // Known before it exists, so that a pick-up listing the folder meanwhile
    // never takes it in a second time.
    {
      std::lock_guard hold(lock_);
      if (!known_files_.insert(name).second) continue;
    }
    if (create_file_once(folder_ / name, text, FILE_MODE)) {
      entry.file = name;
      entry.stored = true;
      return true;
    }
  }
  throw Failure("no free file name in " + folder_.string());
}

// A failed rewrite is only logged; memory keeps the newer attempt count, while the file keeps the
// older one until a later rewrite succeeds.
void Outbox::rewrite(const Entry& entry) {
  try {
    replace_file(folder_ / entry.file, outbox_file_text(entry.message));
  } catch (const std::exception& failure) {
    log_.line("Outbox: could not update " + entry.file + " - " + failure.what());
  }
}

// A message held only in memory has no file; a file already gone is no error, since remove then
// returns false without setting error.
void Outbox::remove_file(const Entry& entry) {
  if (!entry.stored) return;
  std::error_code error;
  if (!std::filesystem::remove(folder_ / entry.file, error) && error) {
    log_.line("Outbox: could not remove " + entry.file + " - " + error.message());
  }
}

// If the folder cannot be made or the rename fails, the file stays where it is; its name is
// already in known_files_, so this run does not read it again.
void Outbox::move_aside(const std::filesystem::path& file, const std::string& reason) {
  const std::filesystem::path bad = folder_ / OUTBOX_BAD_FOLDER;
  std::error_code error;
  std::filesystem::create_directories(bad, error);
  if (!error) std::filesystem::rename(file, bad / file.filename(), error);
  log_.line("Outbox: " + printable(file.filename().string()) + " cannot be used (" + printable(reason) + ") - " +
            (error ? "left in place and ignored, as it cannot be moved to " + bad.string() + ": " + error.message()
                   : "moved to " + bad.string()));
}

void Outbox::show_count() {
  const std::size_t waiting = size();
  metrics_.set_outbox_messages(static_cast<std::int64_t>(waiting));
  write_status_line(log_, "Outbox: " + std::to_string(waiting) + (waiting == 1 ? " message" : " messages") +
                              " waiting at " + display_time_now() + "\n");
}

bool Outbox::queue(OutboxMessage message) {
  const double hours = hooks_.hours ? hooks_.hours() : 0;
  // A missing hook, zero, a negative value or NaN all refuse the message, and the caller gets
  // false; nothing is stored.
  if (!(hours > 0)) return false;
  // A queued_at of 0 means now.
  if (message.queued_at == 0) message.queued_at = hooks_.now();
  Entry entry;
  entry.message = std::move(message);
  const std::string what = outbox_description(entry.message);
  std::string problem;
  try {
    store_new(entry);
  } catch (const std::exception& failure) {
    problem = failure.what();
  }
  {
    std::lock_guard hold(lock_);
    // The entry is kept even when storing failed, with stored false, so it is retried in memory
    // and stored later by retry_one.
    entries_.emplace(next_id_++, entry);
  }
  if (problem.empty()) {
    log_.line("Outbox: " + what + " queued as " + (folder_ / entry.file).string() + ", next retry in " +
              seconds_text(outbox_retry_delay(0)) + " s");
  } else {
    log_.line("Outbox: " + what + " could not be stored (" + problem +
              ") - kept in memory and retried while Korvane runs, next retry in " +
              seconds_text(outbox_retry_delay(0)) + " s");
  }
  show_count();
  // True whenever the message was taken in, whether or not it reached the disk.
  return true;
}

std::size_t Outbox::pick_up() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator listing(folder_, error);
  for (const std::filesystem::directory_iterator end; !error && listing != end; listing.increment(error)) {
    const std::filesystem::path path = folder_ / listing->path().filename();
    const std::string name = path.filename().string();
    std::error_code kind_error;
    // symlink_status does not follow links, so links and anything but plain files are skipped.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, kind_error))) continue;
    // A write that a kill cut short: the new file never came to be, or the
    // one it was to replace is still there. One of this run, whose name is
    // known already, is being written now and stays.
    if (const std::size_t mark = name.find(TEMPORARY_MARK); mark != std::string::npos) {
      // The temporary file's own name gives the name of the file it was to become; when that name
      // belongs to this run, the write may still be going on.
      const std::string written = name.substr(0, mark) + std::string(FILE_SUFFIX);
      std::lock_guard hold(lock_);
      if (!known_files_.contains(written)) std::filesystem::remove(path, kind_error);
      continue;
    }
    if (name.ends_with(FILE_SUFFIX)) files.push_back(path);
  }
  if (error) {
    log_.line("Outbox: cannot list " + folder_.string() + " - " + error.message());
    return 0;
  }
  // Names begin with their time, so sorting takes older messages in first.
  std::sort(files.begin(), files.end());

  std::size_t taken = 0;
  for (const auto& path : files) {
    const std::string name = path.filename().string();
    {
      std::lock_guard hold(lock_);
      // Files this run wrote or already took up are skipped, so a second pick_up takes only new
      // files.
      if (!known_files_.insert(name).second) continue;
    }
    try {
      std::error_code size_error;
      const std::uintmax_t bytes = std::filesystem::file_size(path, size_error);
      // The size is checked before reading, so an oversized file is never read into memory.
      if (!size_error && bytes > OUTBOX_FILE_LIMIT) {
        refuse("larger than " + std::to_string(OUTBOX_FILE_LIMIT) + " bytes");
      }
      OutboxMessage message = read_outbox_file_text(read_file_bytes(path, "outbox file"));
      std::lock_guard hold(lock_);
      entries_.emplace(next_id_++, Entry{.file = name, .stored = true, .busy = false, .message = std::move(message)});
      ++taken;
    } catch (const std::exception& failure) {
      move_aside(path, failure.what());
    }
  }
  if (taken > 0) {
    log_.line("Outbox: " + std::to_string(taken) + (taken == 1 ? " message" : " messages") + " waiting in " +
              folder_.string() + " taken up");
    show_count();
  }
  return taken;
}

// The entry is removed under the lock and the file after it; the metrics, the finished hook and
// the count follow outside the lock.
void Outbox::leave(std::uint64_t id, const OutboxMessage& message, bool delivered) {
  Entry entry;
  {
    std::lock_guard hold(lock_);
    entry = entries_.at(id);
    entries_.erase(id);
  }
  remove_file(entry);
  if (delivered) {
    metrics_.count_outbox_delivered();
  } else {
    metrics_.count_outbox_expired();
  }
  if (hooks_.finished) hooks_.finished(message, delivered);
  show_count();
}

bool Outbox::retry_one() {
  const double now = hooks_.now();
  std::uint64_t id = 0;
  OutboxMessage message;
  {
    std::lock_guard hold(lock_);
    const Entry* due = nullptr;
    // Among entries not busy and already due, the earliest due wins; e.g. at now 120 with entries
    // due at 100 and 90, the one due at 90 is taken.
    for (const auto& [key, entry] : entries_) {
      if (entry.busy || outbox_due_at(entry.message) > now) continue;
      if (due == nullptr || outbox_due_at(entry.message) < outbox_due_at(due->message)) {
        due = &entry;
        id = key;
      }
    }
    if (due == nullptr) return false;
    // busy keeps any other caller of retry_one off this entry while the attempt runs unlocked.
    entries_.at(id).busy = true;
    message = due->message;
  }

  const std::string what = outbox_description(message);
  const double hours = hooks_.hours ? hooks_.hours() : 0;
  // With hours 24, a message expires 86400 s after queued_at, checked before any attempt; with no
  // hours hook, every message queued before now expires.
  if (now - message.queued_at > hours * 3600) {
    log_.line("Outbox: " + what + " expired - not delivered within " + seconds_text(hours) +
              " hours of " + display_time(message.queued_at) + ", dropped");
    leave(id, message, false);
    return true;
  }

  const int retry = message.attempts + 1;
  log_.line("Outbox: retry " + std::to_string(retry) + " of " + what + " queued at " +
            display_time(message.queued_at));
  bool delivered = false;
  try {
    // A throwing attempt is logged and counts as not delivered.
    delivered = hooks_.attempt(message);
  } catch (const std::exception& failure) {
    log_.line(exception_details(failure));
  }
  if (delivered) {
    log_.line("Outbox: " + what + " delivered at retry " + std::to_string(retry));
    leave(id, message, true);
    return true;
  }

  message.attempts = retry;
  // Taken after the attempt, so the next delay counts from its end.
  message.last_attempt_at = hooks_.now();
  Entry entry;
  {
    std::lock_guard hold(lock_);
    // Read again under the lock for the current file and stored fields.
    entry = entries_.at(id);
  }
  entry.message = message;
  if (entry.stored) {
    rewrite(entry);
  } else {
    // Held in memory since the disk refused it: stored once it has room.
    try {
      // A message the disk refused before is stored once it can be; another failure leaves it in
      // memory, silently.
      store_new(entry);
      log_.line("Outbox: " + what + " now stored as " + (folder_ / entry.file).string());
    } catch (const std::exception&) {
    }
  }
  {
    std::lock_guard hold(lock_);
    Entry& kept = entries_.at(id);
    kept = entry;
    // Written back and unbusied in one locked step, so no other retry_one sees a half-updated
    // entry.
    kept.busy = false;
  }
  log_.line("Outbox: " + what + " not delivered at retry " + std::to_string(retry) + " - next retry in " +
            seconds_text(outbox_retry_delay(retry)) + " s");
  return true;
}

void Outbox::run() {
  pick_up();
  // Never returns: after an attempt it waits OUTBOX_RETRY_SPACING_SECONDS, and otherwise checks
  // again every half second.
  for (;;) pause_for(retry_one() ? OUTBOX_RETRY_SPACING_SECONDS : 0.5);
}

std::size_t Outbox::size() const {
  std::lock_guard hold(lock_);
  return entries_.size();
}

std::set<std::string> Outbox::recordings_in_use() const {
  std::set<std::string> names;
  // Every kind's fields are read for every entry; is_recording_path drops empty or foreign paths,
  // so fields a kind does not use add nothing.
  const auto add = [&names](const std::string& path) {
    if (is_recording_path(path)) names.insert(std::filesystem::path(path).filename().string());
  };
  std::lock_guard hold(lock_);
  for (const auto& [id, entry] : entries_) {
    add(entry.message.mail.attach);
    for (const auto& file : entry.message.upload.files) add(file);
    add(entry.message.audio_alert.audio_file);
    if (entry.message.webhook.event.recording) add(entry.message.webhook.event.recording->file);
    if (entry.message.mqtt.event.recording) add(entry.message.mqtt.event.recording->file);
    if (entry.message.push.event.recording) add(entry.message.push.event.recording->file);
  }
  return names;
}

std::vector<OutboxMessage> Outbox::waiting() const {
  std::vector<OutboxMessage> messages;
  std::lock_guard hold(lock_);
  // Copies, so callers can read them without holding lock_.
  for (const auto& [id, entry] : entries_) messages.push_back(entry.message);
  return messages;
}

}  // namespace korvane
