// The e-mail sender: `mail` sends one text notice or one recording to a
// comma-separated list of recipients through the configured SMTP server, in
// up to three attempts. Within an attempt one connection (one EHLO, one
// login) carries the group message and the one-by-one messages for carrier
// text gateways or for everyone. It does not decide who gets which page;
// the callers (alert task, dispatch, liveness check, GUI) do. Addresses and
// header lines come from mail_header.hpp.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/setting_words.hpp"
#include "notify/mail_header.hpp"
#include "notify/send_result.hpp"

namespace korvane {

class Logger;

// The carrier's e-mail-to-text gateways (SMS, MMS). Addresses at these
// domains are sent one by one when `email_send_sequential` is "Verizon"
// (SendingOrder::gateways_apart), because the gateways drop or truncate
// group messages.
inline constexpr std::array<std::string_view, 2> CARRIER_GATEWAY_DOMAINS = {"vtext.com", "vzwpix.com"};

struct MailTimings {
  double retry_pause_seconds = 5.0;  // after each failed attempt, the third included
  long timeout_seconds = 10;         // connect (plain or TLS) and every later exchange
};

// What the server has accepted of one message: the group transaction, and
// the one-by-one recipients (bare addresses) whose own transaction went
// through. The outbox keeps it with a waiting message, so that a retry never
// sends a part again that was accepted before.
struct MailProgress {
  bool group_sent = false;
  std::vector<std::string> individuals_sent;

  bool operator==(const MailProgress&) const = default;
};

struct MailOptions {
  // Where `to` came from, in the operator's words ("mp3_emails of Engine 5"),
  // for the log line about an item that is left out. Empty: `to` itself.
  std::string recipients_name;
  // When set, every transaction the server accepts during the attempts is
  // noted here (the attempts themselves still send the whole message each).
  MailProgress* progress = nullptr;
};

// Sends `body` (and the file `attach`, unless empty) to `to`. Settings are
// copied at the start of each attempt; no lock is held while connecting,
// sending or pausing. An item of `to` that is not one address (a line break
// in it, two addresses) is left out with one log line; the others still get
// the message. An email_user that is not one bare address, or an
// email_from that is not one address, fails every attempt before a
// connection is made. Never throws: gives (sent, "{type} Emails sent succesfully
// to:\n{to}") or, after three failed attempts, (failed, the last failure's
// details + "\n While trying to send to:\n{to}"), control characters of
// {to} written as escapes.
SendResult mail(SharedSettings& settings, Logger& log, const std::string& to,
                const std::string& subject, const std::string& body, const std::string& attach,
                const MailTimings& timings = {}, const MailOptions& options = {});

// One attempt of `mail` for a message that waits in the outbox: no retries
// and none of their log lines; the parts `progress` names as accepted are
// not sent again, and each part the server accepts now is added to it.
// Never throws: (sent, the success text) or (failed, the failure's details).
SendResult mail_once(SharedSettings& settings, Logger& log, const std::string& to, const std::string& subject,
                     const std::string& body, const std::string& attach, MailProgress& progress,
                     const MailTimings& timings = {}, const MailOptions& options = {});

// The parts of an attempt that need no server, exposed for tests.
namespace mail_detail {

// `to` without its trailing commas.
std::string without_trailing_commas(std::string_view to);

// One usable item of `to`: as the operator wrote it (ends trimmed), for log
// lines and the gateway test, and as it is addressed.
struct Recipient {
  std::string written;
  MailAddress address;
};

// The usable items of `to` in order, and for each item left out the log
// line that says so, naming `list_name`. Blank items are skipped silently.
struct RecipientList {
  std::vector<Recipient> usable;
  std::vector<std::string> refusals;
};
RecipientList read_recipients(std::string_view to_without_trailing_commas, std::string_view list_name);

// Who is sent together and who one by one; the individual list keeps the
// order of `recipients`.
struct RecipientPlan {
  std::vector<Recipient> group;
  std::vector<Recipient> individual;
};
RecipientPlan plan_recipients(const std::vector<Recipient>& recipients, SendingOrder order);

// The envelope sender for `email_user`: "<address>", or "<>" when it is
// blank. Throws Failure when it is not one bare address.
std::string envelope_sender(std::string_view email_user);

// The attachment's name in its part header: the base name of `attach`,
// control characters replaced by "_" (libcurl escapes quotes, not line breaks).
std::string attachment_file_name(std::string_view attach);

// Content type and the {type} word of log and result texts, from the last
// four characters of the attachment path (case matters).
struct AttachmentKind {
  std::string_view content_type;
  std::string_view type;
};
AttachmentKind attachment_kind(std::string_view attach);

// "Wed, 01 May 2024 13:45:10 -0400" for the local time at `epoch_seconds`,
// with English names whatever the process locale.
std::string internet_date(double epoch_seconds);

}  // namespace mail_detail

}  // namespace korvane
