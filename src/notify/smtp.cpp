#include "notify/smtp.hpp"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/file_text.hpp"
#include "core/log.hpp"
#include "core/tasks.hpp"
#include "notify/base64.hpp"
#include "notify/curl_easy.hpp"
#include "notify/tls_trust.hpp"
#include "ui/status_line.hpp"

namespace korvane {

namespace mail_detail {

std::string without_trailing_commas(std::string_view to) {
  while (to.ends_with(',')) to.remove_suffix(1);
  return std::string(to);
}

RecipientPlan plan_recipients(std::string_view to, std::string_view send_sequential) {
  std::vector<std::string> recipients;
  for (std::size_t start = 0;;) {
    const std::size_t comma = to.find(',', start);
    recipients.emplace_back(to.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }

  RecipientPlan plan;
  if (send_sequential == "Verizon" || send_sequential == "all") {
    for (const auto& item : recipients) {
      const bool gateway = std::any_of(CARRIER_GATEWAY_DOMAINS.begin(), CARRIER_GATEWAY_DOMAINS.end(),
                                       [&](std::string_view domain) {
                                         return item.find(domain) != std::string::npos;
                                       });
      if (send_sequential == "all" || gateway) plan.individual.push_back(item);
    }
  }
  for (const auto& item : plan.individual) {
    recipients.erase(std::find(recipients.begin(), recipients.end(), item));
  }
  plan.group = std::move(recipients);
  return plan;
}

std::string bare_address(std::string_view item) {
  const std::size_t open = item.rfind('<');
  if (open != std::string_view::npos) {
    const std::size_t close = item.find('>', open);
    if (close != std::string_view::npos) item = item.substr(open + 1, close - open - 1);
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!item.empty() && blank(item.front())) item.remove_prefix(1);
  while (!item.empty() && blank(item.back())) item.remove_suffix(1);
  return std::string(item);
}

AttachmentKind attachment_kind(std::string_view attach) {
  if (attach.empty()) return {"", "Text"};
  if (attach.ends_with(".wav")) return {"audio/x-wav", "WAV"};
  if (attach.ends_with(".mp3")) return {"audio/mpeg", "MP3"};
  return {"audio/amr", "AMR"};
}

std::string internet_date(double epoch_seconds) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto whole = static_cast<std::time_t>(std::floor(epoch_seconds));
  std::tm local{};
  localtime_r(&whole, &local);
  char clock_and_zone[32];
  std::strftime(clock_and_zone, sizeof clock_and_zone, "%H:%M:%S %z", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %s", days.at(local.tm_wday), local.tm_mday,
                months.at(local.tm_mon), local.tm_year + 1900, clock_and_zone);
  return text;
}

std::string header_value(std::string_view text) {
  std::string flat(text);
  std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  if (std::all_of(flat.begin(), flat.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return flat;

  // Encoded words may be at most 75 characters: 45 bytes of text each, cut
  // only between UTF-8 characters.
  std::string encoded;
  std::string_view rest(flat);
  while (!rest.empty()) {
    std::size_t take = std::min<std::size_t>(45, rest.size());
    while (take < rest.size() && take > 0 && (static_cast<unsigned char>(rest[take]) & 0xC0) == 0x80) --take;
    if (take == 0) take = std::min<std::size_t>(45, rest.size());
    if (!encoded.empty()) encoded += ' ';
    encoded += "=?utf-8?b?" + base64_encode(rest.substr(0, take)) + "?=";
    rest.remove_prefix(take);
  }
  return encoded;
}

}  // namespace mail_detail

namespace {

using namespace mail_detail;

// The local host's fully qualified name for EHLO; the plain host name when
// the resolver knows no longer one.
std::string local_host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  std::string best = name;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr &&
        std::string_view(found->ai_canonname).find('.') != std::string_view::npos)
      best = found->ai_canonname;
    freeaddrinfo(found);
  }
  return best;
}

// SMTP wants CRLF line ends; a bare LF would reach the reader as "=0A".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' || text[i] == '\r') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

// libcurl connects, upgrades and logs in inside one perform. Its protocol
// trace tells us when each step happens, so the operator's log shows the
// same milestones in the same order as the exchange on the wire.
struct SetupTrace {
  Logger& log;
  bool plain = true;
  bool greeted = false;
  bool starttls_sent = false;
  bool tls_done = false;
  bool auth_sent = false;
  bool logged_in = false;
};

int trace_setup(CURL*, curl_infotype kind, char* data, size_t size, void* user) {
  auto& trace = *static_cast<SetupTrace*>(user);
  const std::string_view line(data, size);
  try {
    if (kind == CURLINFO_HEADER_IN) {
      if (trace.plain && !trace.greeted) {
        trace.greeted = true;
        trace.log.line("set up mail server");
      }
      if (trace.auth_sent && !trace.logged_in && line.starts_with("235")) {
        trace.logged_in = true;
        trace.log.line("logged in");
      }
    } else if (kind == CURLINFO_HEADER_OUT) {
      // The first command after STARTTLS goes out once the handshake is done.
      if (trace.starttls_sent && !trace.tls_done) {
        trace.tls_done = true;
        trace.log.line("done starting TLS");
      }
      if (line.starts_with("STARTTLS")) {
        trace.starttls_sent = true;
        trace.log.line("starting TLS");
      } else if (line.starts_with("AUTH") && !trace.auth_sent) {
        trace.auth_sent = true;
        trace.log.line("logging in");
      }
    }
  } catch (...) {
    // A log line that cannot be written must not break the transfer.
  }
  return 0;
}

constexpr CURLoption RCPT_ALLOW_FAILS =
#if LIBCURL_VERSION_NUM >= 0x080200
    CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
    CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif

std::string envelope_address(std::string_view item) { return "<" + bare_address(item) + ">"; }

class MailAttempt {
 public:
  MailAttempt(const Settings& settings, Logger& log, long timeout_seconds)
      : settings_(settings), log_(log), trace_{log} {
    trace_.plain = settings.email_security != "SSL";
    configure(timeout_seconds);
  }

  // Connection, TLS and login, with the operator's milestones.
  void open() {
    if (trace_.plain) log_.line("setting mail server up");
    handle_.set(CURLOPT_DEBUGFUNCTION, trace_setup);
    handle_.set(CURLOPT_DEBUGDATA, &trace_);
    handle_.set(CURLOPT_VERBOSE, 1L);
    // A harmless command makes libcurl connect, greet, upgrade and log in
    // before the first message, on the connection the messages then reuse.
    handle_.set(CURLOPT_CUSTOMREQUEST, "NOOP");
    handle_.perform();
    handle_.set(CURLOPT_VERBOSE, 0L);
    handle_.set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    // libcurl quietly skips the login when the server offers none.
    if (settings_.email_authentication != 0 && !trace_.logged_in)
      throw Failure("no login took place: the server offers no AUTH, or no user name is set");
  }

  void compose(const std::string& subject, const std::string& body, const std::string& attach,
               const AttachmentKind& kind) {
    std::string attachment;
    if (!attach.empty()) attachment = read_whole_file(attach, "attachment");  // before any message goes out

    headers_ = {"From: " + header_value(settings_.email_from), "Subject: " + header_value(subject),
                "X-Priority: " + header_value(settings_.email_priority),
                "Date: " + internet_date(now_seconds())};

    mime_.reset(curl_mime_init(handle_.get()));
    if (!mime_) throw CurlError("could not create a MIME message");
    curl_mimepart* text = curl_mime_addpart(mime_.get());
    if (text == nullptr) throw CurlError("could not add the text part");
    const std::string crlf_body = with_crlf(body);
    check_mime(curl_mime_data(text, crlf_body.data(), crlf_body.size()));
    check_mime(curl_mime_type(text, "text/plain; charset=utf-8"));
    check_mime(curl_mime_encoder(text, "quoted-printable"));
    if (!attach.empty()) {
      curl_mimepart* file = curl_mime_addpart(mime_.get());
      if (file == nullptr) throw CurlError("could not add the attachment part");
      const std::string name = std::filesystem::path(attach).filename().string();
      check_mime(curl_mime_data(file, attachment.data(), attachment.size()));
      check_mime(curl_mime_filename(file, name.c_str()));
      check_mime(curl_mime_type(file, std::string(kind.content_type).c_str()));
      check_mime(curl_mime_encoder(file, "base64"));
    }
  }

  // One SMTP transaction of the composed message to `recipients`, with the
  // To header given (none when empty).
  void send(const std::vector<std::string>& recipients, const std::optional<std::string>& to_header) {
    std::vector<std::string> lines = headers_;
    if (to_header) lines.push_back("To: " + header_value(*to_header));
    // An item without an address (", ,") is refused here as a server would
    // refuse it; the others still get the message.
    std::vector<std::string> envelope;
    for (const auto& item : recipients) {
      if (!bare_address(item).empty()) envelope.push_back(envelope_address(item));
    }
    if (envelope.empty()) throw Failure("no recipient address to send to");

    keep_.push_back(make_slist(lines));
    handle_.set(CURLOPT_HTTPHEADER, keep_.back().get());
    keep_.push_back(make_slist(envelope));
    handle_.set(CURLOPT_MAIL_RCPT, keep_.back().get());
    handle_.set(CURLOPT_MAIL_FROM, envelope_address(settings_.email_user).c_str());
    handle_.set(CURLOPT_MIMEPOST, mime_.get());
    handle_.perform();
  }

 private:
  void configure(long timeout_seconds) {
    const bool implicit_tls = settings_.email_security == "SSL";
    std::unique_ptr<char, decltype(&curl_free)> domain(
        curl_easy_escape(handle_.get(), local_host_name().c_str(), 0), curl_free);
    // The URL's path is the name libcurl gives in EHLO.
    const std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") +
                            url_host(settings_.email_server) + ":" +
                            std::to_string(settings_.email_port) + "/" + (domain ? domain.get() : "");
    handle_.set(CURLOPT_URL, url.c_str());
    handle_.set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (settings_.email_security == "STARTTLS") handle_.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    apply_tls_trust(handle_.get());
    if (settings_.email_authentication != 0) {
      handle_.set(CURLOPT_USERNAME, settings_.email_user.c_str());
      handle_.set(CURLOPT_PASSWORD, settings_.email_pwd.c_str());
    }
    // A server that stops answering ends the attempt: the connect (TLS
    // included), each reply and each stretch of message data get the time-out.
    handle_.set(CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    handle_.set(CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_seconds);
    handle_.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    handle_.set(CURLOPT_LOW_SPEED_TIME, timeout_seconds);
    // Some refused recipients do not stop a message; all refused do.
    handle_.set(RCPT_ALLOW_FAILS, 1L);
    handle_.set(CURLOPT_WRITEFUNCTION, discard_body);
  }

  const Settings& settings_;
  Logger& log_;
  SetupTrace trace_;
  std::vector<std::string> headers_;
  // Lists outlive the handle that points at them; the message dies first
  // because freeing it detaches it from the handle.
  std::vector<std::unique_ptr<curl_slist, CurlSlistDeleter>> keep_;
  CurlEasy handle_;
  std::unique_ptr<curl_mime, CurlMimeDeleter> mime_;
};

void send_attempt(const Settings& settings, Logger& log, const std::string& to,
                  const std::string& subject, const std::string& body, const std::string& attach,
                  const AttachmentKind& kind, long timeout_seconds) {
  const RecipientPlan plan = plan_recipients(to, settings.email_send_sequential);

  MailAttempt attempt(settings, log, timeout_seconds);
  attempt.compose(subject, body, attach, kind);
  attempt.open();

  const std::string via = " via " + settings.email_server + " on port " +
                          std::to_string(settings.email_port) + " using " + settings.email_security +
                          " " + subject + " ";
  const bool show_from = settings.bcc != 0 && settings.copy_from_email == 1;
  const auto to_header = [&](const std::string& named) -> std::optional<std::string> {
    if (settings.bcc == 0) return named;
    if (show_from) return settings.email_from;
    return std::nullopt;
  };

  if (!plan.group.empty()) {
    std::vector<std::string> group = plan.group;
    const auto header = to_header(joined(group, ", "));
    if (show_from) group.push_back(settings.email_from);
    attempt.send(group, header);
    log.line(std::string(kind.type) + " Group Email sent to " + joined(group, ", ") + via +
             display_time_now());
    write_status_line(subject + " " + std::string(kind.type) + " Group Email Sent at " +
                      display_time_now() + "\n");
  }
  for (const auto& address : plan.individual) {
    attempt.send({address}, to_header(address));
    log.line(std::string(kind.type) + " Individual Email sent to " + address + via +
             display_time_now());
    write_status_line(subject + " " + std::string(kind.type) + " Individual Email Sent at " +
                      display_time_now() + "\n");
  }
}

}  // namespace

SendResult mail(SharedSettings& settings, Logger& log, const std::string& to,
                const std::string& subject, const std::string& body, const std::string& attach,
                const MailTimings& timings) {
  const std::string recipients = without_trailing_commas(to);
  const AttachmentKind kind = attachment_kind(attach);
  std::string last_failure;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const Settings current = settings.copy();  // the lock is released here
    try {
      send_attempt(current, log, recipients, subject, body, attach, kind, timings.timeout_seconds);
      return {1, std::string(kind.type) + " Emails sent succesfully to:\n" + recipients};
    } catch (const std::exception& failure) {
      last_failure = exception_details(failure);
    } catch (...) {
      last_failure = current_exception_details();
    }
    log.line(last_failure);
    log.line("Email not sent via " + current.email_server + " on port " +
             std::to_string(current.email_port) + " using " + current.email_security +
             " on attempt " + std::to_string(attempt) + " trying again in five seconds for " +
             subject);
    pause_for(timings.retry_pause_seconds);
  }
  log.line("max retries exceeded, failed to send email");
  return {0, last_failure + "\n While trying to send to:\n" + recipients};
}

}  // namespace korvane
