/*
 * Sends e-mail notices through an SMTP server with libcurl. `mail` and `mail_once` first read the
 * recipients from `to` and log any item left out. They then run `send_attempt`, which splits the
 * recipients into one group message and one-by-one messages. It composes the MIME message before
 * any connection exists, opens the connection with a NOOP while a debug trace logs each setup
 * milestone, and sends every transaction over that one connection. `MailProgress` records each
 * transaction the server accepted, so `mail_once` can skip those parts on a later call; `mail`
 * wraps the attempt in three tries, each with a fresh copy of the settings.
 */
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
#include "core/log.hpp"
#include "core/operator_screen.hpp"
#include "core/tasks.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "notify/curl_easy.hpp"
#include "notify/tls_trust.hpp"

namespace korvane {

namespace mail_detail {

// Strips only the trailing commas, so "a@x,b@y,," becomes "a@x,b@y"; empty items in the middle
// stay and are later skipped as blank.
std::string without_trailing_commas(std::string_view to) {
  while (to.ends_with(',')) to.remove_suffix(1);
  return std::string(to);
}

// Usable items keep the order of `to`, each stored with its trimmed written form and its parsed
// address. An item whose problem is `empty` is dropped silently, and any other problem yields one
// refusal line naming `list_name`.
RecipientList read_recipients(std::string_view to, std::string_view list_name) {
  RecipientList list;
  for (const std::string& item : split_address_list(to)) {
    // The trimmed text, not the parsed address, is what log lines show and what the gateway test
    // searches.
    const std::string written(trimmed(item));
    const ParsedAddress parsed = parse_address(written);
    if (parsed.problem == AddressProblem::none) {
      list.usable.push_back({written, parsed.address});
    } else if (parsed.problem != AddressProblem::empty) {
      list.refusals.push_back("Email recipient \"" + printable(written) + "\" in " + std::string(list_name) +
                              " left out: " + std::string(problem_text(parsed.problem)));
    }
  }
  return list;
}

// Starts with everyone in the group and moves some to `individual`. With `together` nobody moves,
// with `each_apart` everybody moves, and otherwise only recipients whose written text contains a
// gateway domain move. For example, with gateways apart, a plain address and a gateway address
// give a group of the plain one and an individual list of the gateway one.
RecipientPlan plan_recipients(const std::vector<Recipient>& recipients, SendingOrder order) {
  RecipientPlan plan;
  std::vector<Recipient> group = recipients;
  if (order != SendingOrder::together) {
    for (const auto& recipient : recipients) {
      const bool gateway =
          std::any_of(CARRIER_GATEWAY_DOMAINS.begin(), CARRIER_GATEWAY_DOMAINS.end(),
                      [&](std::string_view domain) { return recipient.written.find(domain) != std::string::npos; });
      if (order == SendingOrder::each_apart || gateway) plan.individual.push_back(recipient);
    }
  }
  // Each individual came from `recipients`, so `find_if` always finds a match and `erase` never
  // gets `end()`. Two identical written items are removed one per pass.
  for (const auto& recipient : plan.individual) {
    group.erase(std::find_if(group.begin(), group.end(),
                             [&](const Recipient& r) { return r.written == recipient.written; }));
  }
  plan.group = std::move(group);
  return plan;
}

// A blank user gives the null reverse-path "<>". The parsed address must equal the trimmed input
// exactly, so a form with a display name throws even though it parses.
std::string envelope_sender(std::string_view email_user) {
  const std::string_view user = trimmed(email_user);
  if (user.empty()) return "<>";
  const ParsedAddress parsed = parse_address(user);
  if (parsed.problem != AddressProblem::none || parsed.address.address != user)
    throw Failure("the envelope sender (email_user) \"" + printable(email_user) +
                  "\" is not a single bare e-mail address");
  return "<" + parsed.address.address + ">";
}

// `filename()` drops the directories, so "/rec/call 1.mp3" gives "call 1.mp3", and a line break in
// the name would become "_".
std::string attachment_file_name(std::string_view attach) {
  std::string name = std::filesystem::path(attach).filename().string();
  std::replace_if(name.begin(), name.end(), is_control, '_');
  return name;
}

// Only the suffix decides, case-sensitively, so ".WAV" or ".ogg" falls through to the AMR default.
// An empty `attach` means a text-only notice with no content type.
AttachmentKind attachment_kind(std::string_view attach) {
  if (attach.empty()) return {"", "Text"};
  if (attach.ends_with(".wav")) return {"audio/x-wav", "WAV"};
  if (attach.ends_with(".mp3")) return {"audio/mpeg", "MP3"};
  return {"audio/amr", "AMR"};
}

// Fractional seconds are floored. The day and month names come from fixed tables, not `%a`/`%b`,
// so the process locale cannot change them, and `at()` bounds-checks the indices coming from
// `localtime_r`.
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
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %s", days.at(static_cast<std::size_t>(local.tm_wday)), local.tm_mday,
                months.at(static_cast<std::size_t>(local.tm_mon)), local.tm_year + 1900, clock_and_zone);
  return text;
}

}  // namespace mail_detail

namespace {

using namespace mail_detail;

// The local host's fully qualified name for EHLO; the plain host name when
// the resolver knows no longer one.
std::string local_host_name() {
  // One byte is held back so the name stays zero-terminated even if `gethostname` truncates it; a
  // failure or an empty name gives "localhost".
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  std::string best = name;
  // The canonical name replaces the plain one only when it contains a dot, and `found` is freed
  // whenever the lookup succeeded.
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
  // A CR directly before an LF is skipped, and the LF then emits the single CRLF; a lone CR or
  // lone LF also becomes CRLF. For example, "a\r\nb\nc\r" becomes "a\r\nb\r\nc\r\n".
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

// Incoming lines are server replies. The first one, the greeting, logs setup in plain mode, and a
// 235 reply after AUTH marks the login that `open()` later checks. The callback returns 0 in every
// case, as a debug callback must.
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
      // STARTTLS and the first AUTH are recognised by their command prefix; later AUTH lines, such
      // as a second step of the exchange, are ignored.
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

// libcurl spells this option differently before and after the version tested here; the test picks
// the spelling the installed headers provide.
constexpr CURLoption RCPT_ALLOW_FAILS =
#if LIBCURL_VERSION_NUM >= 0x080200
    CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
    CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif

// The From header's address; a value that is not one address fails the
// attempt, as a server or reader would refuse the message.
MailAddress sender_address(const std::string& email_from) {
  const ParsedAddress parsed = parse_address(email_from);
  if (parsed.problem != AddressProblem::none)
    throw Failure("email_from \"" + printable(email_from) + "\" is not one e-mail address: " +
                  std::string(problem_text(parsed.problem)));
  return parsed.address;
}

// One attempt owns one curl handle, set up by the constructor. `compose` must run before `send`,
// because it fills `sender_`, `headers_` and `mime_`; `send_attempt` also calls it before `open`,
// so local failures happen before connecting.
class MailAttempt {
 public:
  MailAttempt(const Settings& settings, Logger& log, long timeout_seconds)
      : settings_(settings), log_(log), trace_{log} {
    // STARTTLS and unencrypted setups both start in plain text, where the greeting is logged.
    trace_.plain = email_security_named(settings.email_security) != EmailSecurity::ssl;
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
    // If the connection, the TLS upgrade or the login fails, the exception from `perform` ends the
    // attempt here.
    handle_.perform();
    // Verbose tracing is switched off so the message transactions are not traced. The custom
    // request is cleared, otherwise each later `perform` would send NOOP instead of the message.
    handle_.set(CURLOPT_VERBOSE, 0L);
    handle_.set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    // libcurl quietly skips the login when the server offers none.
    if (settings_.email_authentication != 0 && !trace_.logged_in)
      throw Failure("no login took place: the server offers no AUTH, or no user name is set");
  }

  // Reads the attachment and checks the envelope sender before a
  // connection exists.
  void compose(const MailAddress& from, const std::string& subject, const std::string& body,
               const std::string& attach, const AttachmentKind& kind) {
    std::string attachment;
    // A missing or unreadable attachment therefore fails the attempt without any connection being
    // made.
    if (!attach.empty()) attachment = read_file_bytes(attach, "attachment");  // before any message goes out

    // `envelope_sender` throws for a bad `email_user`, also before any connection.
    sender_ = envelope_sender(settings_.email_user);
    headers_ = {address_header("From", {from}),
                text_header("Subject", subject), text_header("X-Priority", settings_.email_priority),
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
      const std::string name = attachment_file_name(attach);
      check_mime(curl_mime_data(file, attachment.data(), attachment.size()));
      // When the name cannot go into a plain header, the part gets its own encoded
      // Content-Disposition line. The last argument, 1, gives the list to the part, so it is freed
      // with the message.
      if (plain_file_name_header(name)) {
        check_mime(curl_mime_filename(file, name.c_str()));
      } else {
        // curl would write the name raw; its own disposition then stays out.
        curl_slist* headers = curl_slist_append(nullptr, encoded_attachment_disposition(name).c_str());
        if (headers == nullptr) throw CurlError("could not add the attachment's name");
        check_mime(curl_mime_headers(file, headers, 1));
      }
      check_mime(curl_mime_type(file, std::string(kind.content_type).c_str()));
      check_mime(curl_mime_encoder(file, "base64"));
    }
  }

  // One SMTP transaction of the composed message to `recipients`, with the
  // To header given (none when empty). Each item is one checked address, so
  // no text of it can become a command line of its own.
  void send(const std::vector<MailAddress>& recipients,
            const std::optional<std::vector<MailAddress>>& to_header) {
    // Each transaction starts from a copy of the shared headers, so one recipient's To line never
    // carries over to the next.
    std::vector<std::string> lines = headers_;
    // libcurl passes a folded item through as it is.
    if (to_header) lines.push_back(address_header("To", *to_header));
    std::vector<std::string> envelope;
    for (const auto& recipient : recipients) envelope.push_back("<" + recipient.address + ">");

    // The handle only points at these lists, so every list is kept in `keep_` until the attempt
    // ends; each `send` adds two.
    keep_.push_back(make_slist(lines));
    handle_.set(CURLOPT_HTTPHEADER, keep_.back().get());
    keep_.push_back(make_slist(envelope));
    handle_.set(CURLOPT_MAIL_RCPT, keep_.back().get());
    handle_.set(CURLOPT_MAIL_FROM, sender_.c_str());
    handle_.set(CURLOPT_MIMEPOST, mime_.get());
    handle_.perform();
  }

 private:
  // Implicit TLS picks the smtps scheme. STARTTLS sets `CURLUSESSL_ALL`, so a server that cannot
  // upgrade fails the attempt instead of continuing in plain text. User name and password are set
  // only when authentication is on.
  void configure(long timeout_seconds) {
    const EmailSecurity security = email_security_named(settings_.email_security);
    const bool implicit_tls = security == EmailSecurity::ssl;
    // Length 0 makes `curl_easy_escape` measure the string itself; a null result leaves the EHLO
    // path empty.
    std::unique_ptr<char, decltype(&curl_free)> domain(curl_easy_escape(handle_.get(), local_host_name().c_str(), 0),
                                                       curl_free);
    // The URL's path is the name libcurl gives in EHLO.
    const std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") +
                            url_host(settings_.email_server) + ":" +
                            std::to_string(settings_.email_port) + "/" + (domain ? domain.get() : "");
    handle_.set(CURLOPT_URL, url.c_str());
    handle_.set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (security == EmailSecurity::starttls) handle_.set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    apply_tls_trust(handle_.get());
    if (settings_.email_authentication != 0) {
      handle_.set(CURLOPT_USERNAME, settings_.email_user.c_str());
      handle_.set(CURLOPT_PASSWORD, settings_.email_pwd.c_str());
    }
    // A server that stops answering ends the attempt: the connect (TLS
    // included), each reply and each stretch of message data get the time-out.
    handle_.set(CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    handle_.set(CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_seconds);
    // Less than one byte per second for `timeout_seconds` seconds aborts the transfer.
    handle_.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    handle_.set(CURLOPT_LOW_SPEED_TIME, timeout_seconds);
    // Some refused recipients do not stop a message; all refused do.
    handle_.set(RCPT_ALLOW_FAILS, 1L);
    // Any reply data libcurl would otherwise write to standard output is dropped.
    handle_.set(CURLOPT_WRITEFUNCTION, discard_body);
  }

  // This refers to the caller's `Settings` copy, which must outlive the attempt; `send_attempt`
  // holds it for the whole call.
  const Settings& settings_;
  Logger& log_;
  SetupTrace trace_;
  std::string sender_;
  std::vector<std::string> headers_;
  // Lists outlive the handle that points at them; the message dies first
  // because freeing it detaches it from the handle.
  std::vector<std::unique_ptr<curl_slist, CurlSlistDeleter>> keep_;
  CurlEasy handle_;
  std::unique_ptr<curl_mime, CurlMimeDeleter> mime_;
};

std::vector<MailAddress> addresses_of(const std::vector<Recipient>& recipients) {
  std::vector<MailAddress> addresses;
  for (const auto& recipient : recipients) addresses.push_back(recipient.address);
  return addresses;
}

std::string written_list(const std::vector<Recipient>& recipients) {
  std::string text;
  for (const auto& recipient : recipients) {
    if (!text.empty()) text += ", ";
    text += recipient.written;
  }
  return text;
}

// A null `progress` means nothing was sent before; matching is on the bare address, not the
// written form.
bool individual_sent(const MailProgress* progress, const Recipient& recipient) {
  return progress != nullptr && std::find(progress->individuals_sent.begin(), progress->individuals_sent.end(),
                                          recipient.address.address) != progress->individuals_sent.end();
}

// `skip` names what an earlier call had sent already; `noted` gets every
// transaction the server accepts now.
void send_attempt(const Settings& settings, Logger& log, const std::vector<Recipient>& recipients,
                  const std::string& subject, const std::string& body, const std::string& attach,
                  const AttachmentKind& kind, long timeout_seconds, const MailProgress* skip = nullptr,
                  MailProgress* noted = nullptr) {
  // In `mail`, an empty list fails each of the three attempts.
  if (recipients.empty()) throw Failure("no recipient address to send to");
  RecipientPlan plan = plan_recipients(recipients, sending_order_named(settings.email_send_sequential));
  // Parts named in `skip` are dropped. If nothing remains, the function returns without
  // connecting, and the caller then reports the notice as sent.
  if (skip != nullptr && skip->group_sent) plan.group.clear();
  std::erase_if(plan.individual, [&](const Recipient& recipient) { return individual_sent(skip, recipient); });
  if (skip != nullptr && plan.group.empty() && plan.individual.empty()) return;

  // `sender_address` throws here for a bad `email_from`, before any connection.
  const Recipient from{std::string(trimmed(settings.email_from)), sender_address(settings.email_from)};
  MailAttempt attempt(settings, log, timeout_seconds);
  attempt.compose(from.address, subject, body, attach, kind);
  attempt.open();

  const std::string via = " via " + settings.email_server + " on port " +
                          std::to_string(settings.email_port) + " using " + settings.email_security +
                          " " + subject + " ";
  // With `bcc` on and `copy_from_email` equal to 1, the To line shows only the sender, and the
  // sender is added to the group envelope. With `bcc` on otherwise, there is no To line. With
  // `bcc` off, To lists the named recipients.
  const bool show_from = settings.bcc != 0 && settings.copy_from_email == 1;
  const auto to_header = [&](const std::vector<Recipient>& named) -> std::optional<std::vector<MailAddress>> {
    if (settings.bcc == 0) return addresses_of(named);
    if (show_from) return std::vector<MailAddress>{from.address};
    return std::nullopt;
  };

  if (!plan.group.empty()) {
    std::vector<Recipient> group = plan.group;
    const auto header = to_header(group);
    // The sender is added after the header is built, so the header stays the same, but the group
    // log line below names the sender too. Individual messages never copy the sender.
    if (show_from) group.push_back(from);
    attempt.send(addresses_of(group), header);
    // The part is noted only after `perform` returns, that is, after the server accepted the
    // transaction.
    if (noted != nullptr) noted->group_sent = true;
    log.line(printable(std::string(kind.type) + " Group Email sent to " + written_list(group) + via +
                       display_time_now()));
    write_status_line(log, printable(subject + " " + std::string(kind.type) + " Group Email Sent at " +
                                display_time_now()) +
                      "\n");
  }
  for (const auto& recipient : plan.individual) {
    attempt.send({recipient.address}, to_header({recipient}));
    // In `mail` the same progress object survives several attempts, so this check keeps an address
    // from being listed twice.
    if (noted != nullptr && !individual_sent(noted, recipient))
      noted->individuals_sent.push_back(recipient.address.address);
    log.line(printable(std::string(kind.type) + " Individual Email sent to " + recipient.written + via +
                       display_time_now()));
    write_status_line(log, printable(subject + " " + std::string(kind.type) + " Individual Email Sent at " +
                                display_time_now()) +
                      "\n");
  }
}

// The recipients of one send; the items that cannot be used are logged.
RecipientList logged_recipients(Logger& log, const std::string& to, const MailOptions& options) {
  const std::string recipients = without_trailing_commas(to);
  // Without `recipients_name`, refusal lines name the quoted `to` itself.
  const RecipientList list = read_recipients(recipients, options.recipients_name.empty()
                                                             ? "\"" + printable(recipients) + "\""
                                                             : printable(options.recipients_name));
  for (const auto& refusal : list.refusals) log.line(refusal);
  return list;
}

}  // namespace

SendResult mail(SharedSettings& settings, Logger& log, const std::string& to,
                const std::string& subject, const std::string& body, const std::string& attach,
                const MailTimings& timings, const MailOptions& options) {
  const std::string shown = printable(without_trailing_commas(to));
  const RecipientList list = logged_recipients(log, to, options);

  const AttachmentKind kind = attachment_kind(attach);
  std::string last_failure;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // Each attempt takes a fresh copy, so settings changed between attempts are used on the next
    // try.
    const Settings current = settings.copy();  // the lock is released here
    try {
      // Progress is noted but nothing is skipped, so every retry sends the whole message again,
      // including parts an earlier try delivered.
      send_attempt(current, log, list.usable, subject, body, attach, kind, timings.timeout_seconds, nullptr,
                   options.progress);
      return {SendStatus::sent, std::string(kind.type) + " Emails sent succesfully to:\n" + shown};
    } catch (const std::exception& failure) {
      last_failure = exception_details(failure);
    } catch (...) {
      last_failure = current_exception_details();
    }
    log.line(last_failure);
    log.line(printable("Email not sent via " + current.email_server + " on port " +
                       std::to_string(current.email_port) + " using " + current.email_security +
                       " on attempt " + std::to_string(attempt) + " trying again in five seconds for " +
                       subject));
    // The pause follows every failed try, the third included, before the final failure is
    // returned.
    pause_for(timings.retry_pause_seconds);
  }
  log.line("max retries exceeded, failed to send email");
  return {SendStatus::failed, last_failure + "\n While trying to send to:\n" + shown};
}

SendResult mail_once(SharedSettings& settings, Logger& log, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& attach, MailProgress& progress,
                     const MailTimings& timings, const MailOptions& options) {
  const std::string shown = printable(without_trailing_commas(to));
  const RecipientList list = logged_recipients(log, to, options);
  const AttachmentKind kind = attachment_kind(attach);
  std::string failure;
  try {
    // The same `progress` is both skipped and noted, so parts accepted now are not sent again on
    // the outbox's next call.
    send_attempt(settings.copy(), log, list.usable, subject, body, attach, kind, timings.timeout_seconds, &progress,
                 &progress);
    return {SendStatus::sent, std::string(kind.type) + " Emails sent succesfully to:\n" + shown};
  } catch (const std::exception& caught) {
    failure = exception_details(caught);
  } catch (...) {
    failure = current_exception_details();
  }
  log.line(failure);
  return {SendStatus::failed, failure + "\n While trying to send to:\n" + shown};
}

}  // namespace korvane
