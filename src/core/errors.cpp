/*
 * Builds the printed report of a caught exception: its demangled type, its message, then the throw
 * site (for Failure) and the catch site. Sites are shown as file name, line and a function name
 * cut down from the compiler's full signature.
 */
#include "core/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

namespace korvane {

namespace {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so it is released with std::free. A nonzero status
  // falls back to the mangled name.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// Index just past the parenthesis that closes the one at `open`.
std::size_t past_closing(std::string_view text, std::size_t open) {
  // When the parenthesis never closes, the loop runs out and the end of the text is returned.
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    if (text[at] == '(') ++depth;
    if (text[at] == ')' && --depth == 0) return at + 1;
  }
  return text.size();
}

// Where the parameter list starts: the first "(" that is not part of
// "operator()" or of a "decltype(...)" return type.
std::size_t parameter_list(std::string_view signature) {
  for (std::size_t at = signature.find('('); at != std::string_view::npos; at = signature.find('(', at)) {
    const std::string_view before = signature.substr(0, at);
    // A "decltype(...)" return type is skipped whole, so the search resumes after its closing
    // parenthesis.
    if (before.ends_with("decltype")) {
      at = past_closing(signature, at);
    } else if (before.ends_with("operator") && signature.substr(at, 2) == "()") {
      at += 2;
    } else {
      return at;
    }
  }
  return signature.size();
}

std::string describe(const std::source_location& where) {
  return std::filesystem::path(where.file_name()).filename().string() + ":" +
         std::to_string(where.line()) + " in " + short_function_name(where.function_name());
}

}  // namespace

std::string short_function_name(std::string_view signature) {
  // For "void korvane::f(int) [with T = int]", this cut leaves "void korvane::f(int)", and the
  // next cut leaves "void korvane::f".
  signature = signature.substr(0, signature.find(" [with "));
  signature = signature.substr(0, parameter_list(signature));
  // What is left is the return type, a blank and the qualified name.
  int depth = 0;
  std::size_t name_start = 0;
  for (std::size_t at = 0; at < signature.size(); ++at) {
    const char c = signature[at];
    // Blanks inside template arguments or parentheses are ignored. In "std::map<int, int>
    // korvane::g", only the blank before "korvane" is at depth 0.
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (c == ' ' && depth == 0) name_start = at + 1;
  }
  return std::string(signature.substr(name_start));
}

Failure::Failure(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

std::string exception_details(const std::exception& failure, std::source_location caught_at) {
  std::string origin;
  // Only Failure carries a throw site; other exceptions show just where they were caught.
  if (const auto* ours = dynamic_cast<const Failure*>(&failure)) {
    origin = "raised at " + describe(ours->where()) + ", ";
  }
  origin += "caught at " + describe(caught_at);
  return demangled_type_name(typeid(failure)) + "\n" + failure.what() + "\n" + origin;
}

std::string current_exception_details(std::source_location caught_at) {
  try {
    // Rethrows the exception being handled so it can be examined. It must be called inside a
    // handler, because a bare throw with none active terminates the program.
    throw;
  } catch (const std::exception& failure) {
    return exception_details(failure, caught_at);
  } catch (...) {
    return "unknown exception\n(no message)\ncaught at " + describe(caught_at);
  }
}

}  // namespace korvane
