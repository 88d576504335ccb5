// The outbox: notices whose channel gave up (an e-mail after its three
// attempts, an FTP upload, a service audio alert after its ten) wait in
// ./outbox, one file per notice written complete or not at all, and one
// retry task sends them again with a growing pause until the server accepts
// them or they are older than `outbox_hours`. A file is removed only after
// the server accepted its notice. The files are read back at start, so a
// notice outlives a restart; a file that cannot be used is moved to
// ./outbox/bad once and never tried again.
//
// What a retry does is the caller's (outbox_delivery.hpp): this file owns
// the file form, the schedule and the bookkeeping, not the channels.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "notify/page_event.hpp"
#include "notify/paging_service.hpp"
#include "notify/smtp.hpp"

namespace korvane {

class Logger;
class Metrics;

inline constexpr const char* OUTBOX_FOLDER = "./outbox";
inline constexpr const char* OUTBOX_BAD_FOLDER = "bad";  // inside the outbox folder
inline constexpr int OUTBOX_FORMAT = 1;                  // the "korvane_outbox" number of the file form
inline constexpr std::uintmax_t OUTBOX_FILE_LIMIT = 1 << 20;  // bytes; a larger file is not ours

// Seconds from queueing to the first retry, then between retries; the last
// one repeats.
inline constexpr std::array<double, 5> OUTBOX_RETRY_DELAYS = {30, 60, 120, 300, 600};

// The pause after each retry, so that many waiting notices never make a
// burst of connections.
inline constexpr double OUTBOX_RETRY_SPACING_SECONDS = 1;

enum class OutboxKind { mail, upload, audio_alert, webhook, mqtt, push };

struct OutboxMail {
  std::string to;
  std::string subject;
  std::string body;
  std::string attach;       // empty, or a recording in ./audio
  std::string list;         // "mp3_emails of Engine 5", for the sender's log lines
  std::string count_as;     // the metrics' e-mail kind ("text", "mp3", "amr")
  MailProgress progress;    // what the server accepted already
  bool operator==(const OutboxMail&) const = default;
};

// The server, login and remote path are the settings' at each retry: no
// credential is ever written to the outbox.
struct OutboxUpload {
  std::vector<std::string> files;  // recordings in ./audio, in upload order
  bool operator==(const OutboxUpload&) const = default;
};

// The API key is the settings' at each retry.
struct OutboxAudioAlert {
  std::string pager_group;
  double alert_time = 0;
  std::string audio_file;  // a recording in ./audio
  PrealertId prealert_id;
  bool operator==(const OutboxAudioAlert&) const = default;
};

// The webhook is named by webhook_digest() of its URL, which may hold a
// token; a retry sends to the webhook in use then that has this digest. The
// secret is the settings' at each retry.
struct OutboxWebhook {
  std::string target;
  PageEvent event;  // a recorded one's file is a recording in ./audio
  bool operator==(const OutboxWebhook&) const = default;
};

// A page event for the MQTT broker of the settings at each retry.
struct OutboxMqtt {
  PageEvent event;  // a recorded one's file is a recording in ./audio
  bool operator==(const OutboxMqtt&) const = default;
};

// A page event for a push service, sent with the settings at each retry
// and the priority its tone set gave, if any.
struct OutboxPush {
  std::string service;  // push_service_name()
  std::optional<int> priority;
  PageEvent event;
  bool operator==(const OutboxPush&) const = default;
};

struct OutboxMessage {
  OutboxKind kind = OutboxKind::mail;
  double queued_at = 0;        // seconds since the epoch
  int attempts = 0;            // retries made by the outbox so far
  double last_attempt_at = 0;  // when the last of them was made; 0 before the first
  OutboxMail mail;             // kind mail
  OutboxUpload upload;         // kind upload
  OutboxAudioAlert audio_alert;  // kind audio_alert
  OutboxWebhook webhook;         // kind webhook
  OutboxMqtt mqtt;               // kind mqtt
  OutboxPush push;               // kind push
  bool operator==(const OutboxMessage&) const = default;
};

// An outbox file that cannot be used: not JSON, another form, a value
// missing or of the wrong type, a path outside ./audio.
class OutboxFileError : public Failure {
  using Failure::Failure;
};

// The file text of `message` (JSON, see README "The outbox"). Text that is
// not UTF-8 is written with U+FFFD in place of the bad bytes.
std::string outbox_file_text(const OutboxMessage& message);

// Reads a file text back. Fails with OutboxFileError saying what is wrong.
OutboxMessage read_outbox_file_text(std::string_view text);

// "./audio/NAME" or "audio/NAME" with NAME one plain file name: the only
// files an outbox message may send.
bool is_recording_path(std::string_view path);

// Seconds to wait after `attempts` retries: 30, 60, 120, 300, then 600.
double outbox_retry_delay(int attempts);

// When `message` is due for its next retry.
double outbox_due_at(const OutboxMessage& message);

// The message in the operator's words for log lines: "MP3 e-mail "Engine 5
// paged" to chief@e5.test", "FTP upload of ./audio/a.mp3", ...
std::string outbox_description(const OutboxMessage& message);

struct OutboxHooks {
  // One attempt at delivering `message`; true when the server accepted it.
  // It may note progress in the message (the parts of an e-mail accepted).
  std::function<bool(OutboxMessage& message)> attempt;
  // A message left the outbox: delivered, or expired undelivered.
  std::function<void(const OutboxMessage& message, bool delivered)> finished;
  // outbox_hours as the settings hold it now.
  std::function<double()> hours;
  std::function<double()> now = now_seconds;
};

class Outbox {
 public:
  Outbox(Logger& log, Metrics& metrics, std::filesystem::path folder, OutboxHooks hooks);

  // Keeps `message` for retries, stored as a file of its own when the disk
  // takes it and in memory (while the process lives) when not, either way
  // with a log line. Its queueing time is now, unless set. False, and
  // nothing kept, when outbox_hours is 0.
  bool queue(OutboxMessage message);

  // Takes in the files of the folder that this process does not hold yet
  // (those a previous run left); a file that cannot be used goes to bad/
  // with one log line. Returns how many were taken in.
  std::size_t pick_up();

  // The waiting message due first, when one is due: dropped when older than
  // outbox_hours, otherwise attempted once. True when one was handled.
  bool retry_one();

  // The retry task: picks up the folder, then retries for ever, one message
  // at a time with a pause after each.
  [[noreturn]] void run();

  std::size_t size() const;

  // The file names in ./audio that waiting messages still send.
  std::set<std::string> recordings_in_use() const;

  // Copies of the waiting messages, in queueing order.
  std::vector<OutboxMessage> waiting() const;

 private:
  struct Entry {
    std::string file;    // name in the folder
    bool stored = false;  // false: held in memory only
    bool busy = false;    // being attempted now
    OutboxMessage message;
  };

  bool store_new(Entry& entry);
  void rewrite(const Entry& entry);
  void remove_file(const Entry& entry);
  void move_aside(const std::filesystem::path& file, const std::string& reason);
  void leave(std::uint64_t id, const OutboxMessage& message, bool delivered);
  void show_count();

  Logger& log_;
  Metrics& metrics_;
  const std::filesystem::path folder_;
  const OutboxHooks hooks_;
  mutable std::mutex lock_;
  std::map<std::uint64_t, Entry> entries_;  // by queueing order
  std::set<std::string> known_files_;       // taken in or refused, never read again
  std::uint64_t next_id_ = 0;
};

}  // namespace korvane
