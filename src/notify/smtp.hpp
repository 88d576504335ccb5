// The e-mail sender: `mail` sends one text notice or one recording to a
// comma-separated list of recipients through the configured SMTP server, in
// up to three attempts. Within an attempt one connection (one EHLO, one
// login) carries the group message and the one-by-one messages for carrier
// text gateways or for everyone. It does not decide who gets which page;
// the callers (alert task, dispatch, liveness check, GUI) do.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "notify/send_result.hpp"

namespace korvane {

class Logger;

// The carrier's e-mail-to-text gateways (SMS, MMS). Addresses at these
// domains are sent one by one when `email_send_sequential` is "Verizon",
// because the gateways drop or truncate group messages.
inline constexpr std::array<std::string_view, 2> CARRIER_GATEWAY_DOMAINS = {"vtext.com",
                                                                            "vzwpix.com"};

struct MailTimings {
  double retry_pause_seconds = 5.0;  // after each failed attempt, the third included
  long timeout_seconds = 10;         // connect (plain or TLS) and every later exchange
};

// Sends `body` (and the file `attach`, unless empty) to `to`. Settings are
// copied at the start of each attempt; no lock is held while connecting,
// sending or pausing. Never throws: gives (1, "{type} Emails sent
// succesfully to:\n{to}") or, after three failed attempts, (0, the last
// failure's details + "\n While trying to send to:\n{to}").
SendResult mail(SharedSettings& settings, Logger& log, const std::string& to,
                const std::string& subject, const std::string& body, const std::string& attach,
                const MailTimings& timings = {});

// The parts of an attempt that need no server, exposed for tests.
namespace mail_detail {

// `to` without its trailing commas.
std::string without_trailing_commas(std::string_view to);

// Who is sent together and who one by one. Items stay as written (blanks
// included); the individual list keeps the order of `to`.
struct RecipientPlan {
  std::vector<std::string> group;
  std::vector<std::string> individual;
};
RecipientPlan plan_recipients(std::string_view to_without_trailing_commas,
                              std::string_view send_sequential);

// The address an item stands for in the envelope: blanks dropped, and the
// part inside angle brackets when it has a display name.
std::string bare_address(std::string_view item);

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

// A header value safe to put on one header line: line breaks become blanks,
// and text beyond ASCII is carried in RFC 2047 encoded words.
std::string header_value(std::string_view text);

}  // namespace mail_detail

}  // namespace korvane
