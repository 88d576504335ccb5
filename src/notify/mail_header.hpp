// Addresses and header lines of outgoing e-mail. Reads an operator's address
// item ("Station Zürich <alarm@fw.test>") into display name and bare address,
// refusing any item that would carry a line break or a second address into
// the SMTP dialogue, and writes header lines: display names and text beyond
// ASCII as RFC 2047 encoded words (UTF-8), ASCII names that need it as
// quoted strings, every line folded to 78 characters where possible and
// never past 998 (RFC 5322). It sends nothing; smtp.cpp does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct MailAddress {
  std::string display_name;  // UTF-8 without quotes or escapes; empty when none
  std::string address;       // the bare address, as the envelope carries it
};

// Why an item is not one usable address.
enum class AddressProblem { none, empty, control_character, several_addresses, not_an_address };

struct ParsedAddress {
  MailAddress address;
  AddressProblem problem = AddressProblem::none;
};

// One item: a bare address, or a display name (words and quoted strings)
// followed by the address in angle brackets. Whitespace around the item and
// inside the brackets is dropped; anything else that is not one address
// gives a problem and no address.
ParsedAddress parse_address(std::string_view item);

// The reason for a log line, such as "it holds more than one address".
std::string_view problem_text(AddressProblem problem);

// `text` without blanks, tabs and line breaks at either end.
std::string_view trimmed(std::string_view text);

// The items of a comma-separated list, untrimmed. A comma inside a quoted
// display name ("Miller, J" <j@fire.test>) does not split; an unclosed
// quote does not hide the commas after it.
std::vector<std::string> split_address_list(std::string_view list);

// `text` for a log line: every control character (line breaks included)
// written as an escape such as \r, \n, \t, \x1b or \u0085; all else as is.
std::string printable(std::string_view text);

// "Name: value" without the closing CRLF, folded at blanks: the addresses,
// joined by ", ", with their display names.
std::string address_header(std::string_view name, const std::vector<MailAddress>& addresses);

// The same for free text (Subject): control characters become blanks, the
// ends are trimmed, and the text stays readable when it is printable ASCII
// that folds; otherwise it is carried in encoded words.
std::string text_header(std::string_view name, std::string_view text);

// Whether an attachment's file name can stand in a header as it is:
// printable ASCII.
bool plain_file_name_header(std::string_view file_name);

// The Content-Disposition header line of an attachment whose file name is
// not plain ASCII (a recording named after "Löschzug Süd"): the name in
// RFC 2231 form (UTF-8, percent-encoded) in continuations folded to short
// lines, so that no raw 8-bit text reaches a header.
std::string encoded_attachment_disposition(std::string_view file_name);

}  // namespace korvane
