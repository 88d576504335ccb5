#include "alert/command_text.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <vector>


namespace korvane {

namespace {

// How the shell reads the text at the scanner's position.
enum class Context {
  command,         // unquoted: words, operators, quotes
  double_quoted,   // "...", and what expands like it: ${...} in "...", $((...))
  single_quoted,   // '...': nothing is special but the closing '
  comment,         // from a word-starting # to the end of the line
  literal_body,    // here-document whose delimiter was quoted
  expanding_body,  // here-document that expands $, ` and \ like "..."
};

// What ends a nested context.
enum class Closer { none, quote, parenthesis, brace, arithmetic };

struct Frame {
  Context context = Context::command;
  Closer closer = Closer::none;
  int depth = 0;  // "(" open inside $( ) or $(( ))
  // Here-document bodies only.
  std::string delimiter;
  bool strip_tabs = false;
  std::size_t line_start = 0;           // where the body's current line begins in the output
  std::size_t template_line_start = 0;  // and in the template
};

Frame nested(Context context, Closer closer = Closer::none) {
  Frame frame;
  frame.context = context;
  frame.closer = closer;
  return frame;
}

struct HereDocument {
  std::string delimiter;
  bool expands = true;
  bool strip_tabs = false;
};

// A "<<" whose delimiter word is still being read.
struct DelimiterWord {
  bool strip_tabs = false;
  std::size_t frame = 0;                  // stack height it belongs to
  std::size_t start = std::string::npos;  // in the output, once begun
};

bool is_word_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' ||
         c == '>' || c == '(' || c == ')';
}

std::string escaped(std::string_view value, std::string_view specials, bool line_break_as_blank) {
  std::string result;
  for (const char c : value) {
    if (c == '\n' && line_break_as_blank) {
      result += ' ';
      continue;
    }
    if (specials.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

std::string single_quote_escaped(std::string_view value) {
  std::string result;
  for (const char c : value) {
    if (c == '\'') {
      result += "'\\''";
    } else {
      result += c;
    }
  }
  return result;
}

std::string quoted_for(const Frame& frame, std::string_view value) {
  switch (frame.context) {
    case Context::command:
      return "'" + single_quote_escaped(value) + "'";
    case Context::single_quoted:
      return single_quote_escaped(value);
    case Context::double_quoted:
      // Inside "${name:-...}" a bare "}" would end the expansion.
      return escaped(value, frame.closer == Closer::brace ? "$`\"\\}" : "$`\"\\", false);
    case Context::expanding_body:
      return escaped(value, "$`\\", true);
    case Context::comment:
    case Context::literal_body:
      return escaped(value, "", true);
  }
  return {};
}

// Inside backquotes the shell first drops the "\" before $ ` \ (and " in
// double quotes), then runs the rest as a command of its own.
std::string backquote_inner(std::string_view raw, bool in_double_quotes) {
  std::string inner;
  for (std::size_t at = 0; at < raw.size(); ++at) {
    const bool next_special =
        at + 1 < raw.size() && (std::string_view("$`\\").find(raw[at + 1]) != std::string_view::npos ||
                                (in_double_quotes && raw[at + 1] == '"'));
    if (raw[at] == '\\' && next_special) ++at;
    inner += raw[at];
  }
  return inner;
}

std::string backquote_raw(std::string_view inner, bool in_double_quotes) {
  return escaped(inner, in_double_quotes ? "$`\\\"" : "$`\\", false);
}

// One pass over a command line replacing one placeholder, tracking the
// shell's quoting as it goes.
class PlaceholderFiller {
 public:
  // Keeps views of all three: they must outlive the filler.
  PlaceholderFiller(std::string_view text, std::string_view placeholder, std::string_view value)
      : text_(text), placeholder_(placeholder), value_(value) {}

  std::string run() {
    stack_.push_back(nested(Context::command));
    while (at_ < text_.size()) step();
    if (delimiter_ && delimiter_->start != std::string::npos) finish_delimiter();
    end_of_text();
    return out_;
  }

  // Whether the line was read to its end with everything opened closed and
  // nothing this scanner only approximates. When not, the shell may read
  // the line otherwise than the scanner did.
  bool well_formed() const {
    return !unsure_ && stack_.size() == 1 && !delimiter_ && documents_.empty();
  }

 private:
  bool placeholder_at(std::size_t at) const { return text_.substr(at).starts_with(placeholder_); }
  char next(std::size_t ahead = 1) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  void copy(std::size_t count = 1) {
    out_.append(text_.substr(at_, count));
    at_ += count;
  }

  void step() {
    Frame& frame = stack_.back();
    if (frame.context == Context::command) track_delimiter(text_[at_]);
    if (placeholder_at(at_)) {
      out_ += quoted_for(frame, value_);
      at_ += placeholder_.size();
      word_start_ = false;
      return;
    }
    switch (frame.context) {
      case Context::command:
        return command_char(frame);
      case Context::single_quoted:
        if (text_[at_] == '\'') stack_.pop_back();
        return copy();
      case Context::comment:
        if (text_[at_] == '\n') return stack_.pop_back();
        return copy();
      case Context::literal_body:
        if (text_[at_] == '\n') return body_line_end();
        return copy();
      case Context::double_quoted:
      case Context::expanding_body:
        return expanding_char(frame);
    }
  }

  void command_char(Frame& frame) {
    const char c = text_[at_];
    const bool was_word_start = word_start_;
    word_start_ = is_word_end(c);
    // The word of "${name:-word}" is not cut into words: "#" and "<<" there
    // are plain characters.
    const bool tokenised = frame.closer != Closer::brace;
    switch (c) {
      case '\\':
        // A line continuation vanishes: the word start stays as it was.
        if (next() == '\n') word_start_ = was_word_start;
        return escape();
      case '\'':
        copy();
        return stack_.push_back(nested(Context::single_quoted));
      case '"':
        copy();
        return stack_.push_back(nested(Context::double_quoted, Closer::quote));
      case '`':
        return backquote(false);
      case '$':
        return dollar(frame);
      case '#':
        if (was_word_start && tokenised) stack_.push_back(nested(Context::comment));
        return copy();
      case 'c':
        // A case pattern's ")" would be taken for the end of a "$(".
        if (was_word_start && tokenised && text_.substr(at_).starts_with("case") &&
            (at_ + 4 == text_.size() || is_word_end(text_[at_ + 4]))) {
          unsure_ = true;
        }
        return copy();
      case '(':
        if (tokenised) ++frame.depth;
        return copy();
      case ')':
        if (!tokenised) return copy();
        // The ")" that closes "$(" continues the word; a subshell's is an operator.
        if (frame.depth-- == 0) {
          if (frame.closer != Closer::parenthesis) unsure_ = true;
          if (frame.closer == Closer::parenthesis) stack_.pop_back();
          word_start_ = false;
        }
        return copy();
      case '}':
        if (frame.closer == Closer::brace) stack_.pop_back();
        return copy();
      case '<':
        if (next() == '<' && tokenised) return here_document_operator();
        return copy();
      case '\n':
        copy();
        return start_next_document();
      default:
        return copy();
    }
  }

  void expanding_char(Frame& frame) {
    const char c = text_[at_];
    switch (c) {
      case '\\':
        return escape();
      case '`':
        return backquote(true);
      case '$':
        return dollar(frame);
      case '"':
        if (frame.closer == Closer::quote) {
          stack_.pop_back();
        } else if (frame.closer == Closer::brace) {
          stack_.push_back(nested(Context::double_quoted, Closer::quote));
        }
        return copy();
      case '}':
        if (frame.closer == Closer::brace) stack_.pop_back();
        return copy();
      case '(':
        if (frame.closer == Closer::arithmetic) ++frame.depth;
        return copy();
      case ')':
        if (frame.closer == Closer::arithmetic && frame.depth == 0 && next() == ')') {
          stack_.pop_back();
          return copy(2);
        }
        if (frame.closer == Closer::arithmetic) --frame.depth;
        return copy();
      case '\n':
        if (frame.context == Context::expanding_body) return body_line_end();
        return copy();
      default:
        return copy();
    }
  }

  // A backslash escapes the next character. Before a placeholder it would
  // escape the value's opening quote instead, so a line break follows it:
  // the pair is a line continuation and vanishes.
  void escape() {
    copy();
    if (at_ >= text_.size()) return;
    if (placeholder_at(at_)) {
      out_ += '\n';
    } else {
      copy();
    }
  }

  void dollar(Frame& frame) {
    word_start_ = false;
    if (placeholder_at(at_ + 1)) {
      // "$" would read the value's first characters as a name or "(".
      out_ += "\\$";
      ++at_;
    } else if (next() == '(' && next(2) == '(') {
      copy(3);
      stack_.push_back(nested(Context::double_quoted, Closer::arithmetic));
    } else if (next() == '(') {
      copy(2);
      stack_.push_back(nested(Context::command, Closer::parenthesis));
      word_start_ = true;
    } else if (next() == '{') {
      copy(2);
      const bool quoted = frame.context != Context::command;
      stack_.push_back(nested(quoted ? Context::double_quoted : Context::command, Closer::brace));
    } else {
      copy();
    }
  }

  void backquote(bool in_double_quotes) {
    word_start_ = false;
    std::size_t end = at_ + 1;
    while (end < text_.size() && text_[end] != '`') end += text_[end] == '\\' ? 2U : 1U;
    end = std::min(end, text_.size());
    const std::string_view raw = text_.substr(at_ + 1, end - at_ - 1);
    if (end >= text_.size()) unsure_ = true;
    if (raw.find(placeholder_) == std::string_view::npos) {
      return copy(std::min(end + 1, text_.size()) - at_);
    }
    const std::string command = backquote_inner(raw, in_double_quotes);
    PlaceholderFiller inner_filler(command, placeholder_, value_);
    const std::string inner = inner_filler.run();
    if (!inner_filler.well_formed()) unsure_ = true;
    out_ += '`' + backquote_raw(inner, in_double_quotes);
    if (end < text_.size()) out_ += '`';
    at_ = std::min(end + 1, text_.size());
  }

  void here_document_operator() {
    copy(2);
    const bool strip_tabs = next(0) == '-';
    if (strip_tabs) copy();
    delimiter_ = DelimiterWord{strip_tabs, stack_.size(), std::string::npos};
  }

  // The delimiter word begins at its first non-blank and ends where an
  // unquoted word ends; its text is read from the output, placeholders
  // already filled.
  void track_delimiter(char c) {
    if (!delimiter_ || delimiter_->frame != stack_.size()) return;
    if (delimiter_->start == std::string::npos) {
      if (c != ' ' && c != '\t') delimiter_->start = out_.size();
    } else if (is_word_end(c)) {
      finish_delimiter();
    }
  }

  void finish_delimiter() {
    const std::string_view word = std::string_view(out_).substr(delimiter_->start);
    HereDocument document{{}, true, delimiter_->strip_tabs};
    for (const char c : word) {
      if (c == '\'' || c == '"' || c == '\\') {
        document.expands = false;
      } else {
        document.delimiter += c;
      }
      // Where the shell starts the body after such a word is beyond this scanner.
      if (c == '$' || c == '`') unsure_ = true;
    }
    documents_.push_back(document);
    delimiter_.reset();
  }

  // After a line break of the command: the bodies of the here-documents
  // opened on that line follow, one after the other.
  void start_next_document() {
    if (documents_.empty()) return;
    const HereDocument document = documents_.front();
    documents_.pop_front();
    Frame body = nested(document.expands ? Context::expanding_body : Context::literal_body);
    body.delimiter = document.delimiter;
    body.strip_tabs = document.strip_tabs;
    body.line_start = out_.size();
    body.template_line_start = at_;
    stack_.push_back(body);
  }

  static bool is_delimiter_line(const Frame& body, std::string_view line) {
    if (body.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    return line == body.delimiter;
  }

  // Whether the body's current line ends the body. The body ends where the
  // operator's line is the delimiter: a line that only the values inserted
  // into it made one gets a blank at its end, so that the shell reads on.
  bool body_ends_here() {
    const Frame& body = stack_.back();
    const bool written = is_delimiter_line(body, text_.substr(body.template_line_start, at_ - body.template_line_start));
    if (!written && is_delimiter_line(body, std::string_view(out_).substr(body.line_start))) out_ += ' ';
    return written;
  }

  void body_line_end() {
    Frame& body = stack_.back();
    const bool last = body_ends_here();
    copy();
    if (!last) {
      body.line_start = out_.size();
      body.template_line_start = at_;
      return;
    }
    stack_.pop_back();
    start_next_document();
  }

  // A comment may run to the end of the text, and so may a body's last line.
  void end_of_text() {
    if (stack_.back().context == Context::comment) stack_.pop_back();
    const Context last = stack_.back().context;
    if ((last == Context::literal_body || last == Context::expanding_body) && body_ends_here()) {
      stack_.pop_back();
    }
  }

  std::string_view text_, placeholder_, value_;
  std::size_t at_ = 0;
  std::string out_;
  std::vector<Frame> stack_;
  bool word_start_ = true;
  bool unsure_ = false;
  std::optional<DelimiterWord> delimiter_;
  std::deque<HereDocument> documents_;
};

// Characters that mean nothing to the shell in any place: what is left of
// a value when the line is one the scanner cannot vouch for.
std::string plain_characters(std::string_view value) {
  std::string plain(value);
  for (char& c : plain) {
    const auto byte = static_cast<unsigned char>(c);
    const bool ascii_plain = std::isalnum(byte) || std::string_view(" _.,:/@+=%-").find(c) != std::string_view::npos;
    if (byte < 0x80 && !ascii_plain) c = '_';
  }
  return plain;
}

std::string insert_into_command(std::string_view command, std::string_view placeholder,
                                std::string_view value) {
  PlaceholderFiller filler(command, placeholder, value);
  std::string filled = filler.run();
  if (filler.well_formed()) return filled;
  return PlaceholderFiller(command, placeholder, plain_characters(value)).run();
}

}  // namespace

std::string fill_command(std::string_view command_template, std::string_view description,
                         const PageFiles& files, double time) {
  return fill_placeholders(command_template, description, files, time, insert_into_command);
}

}  // namespace korvane
