// Failures and how they are printed. Every module reports a caught failure
// through exception_details(), so that an operator reading the log sees the
// same three lines everywhere: the failure's type, its message and where it
// arose (the throw site when it is one of ours, then the catch site).
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane {

// Base of the program's own failures: remembers where it was thrown.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message,
                   std::source_location where = std::source_location::current());
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// A settings file that the dialect cannot read, or a value it cannot give.
class SettingsError : public Failure {
  using Failure::Failure;
};

// An audio device or stream that cannot be used.
class AudioError : public Failure {
  using Failure::Failure;
};

// Type, message and at most two levels of origin, as three lines without a
// trailing line feed. Call it inside the catch block; `caught_at` defaults to
// that block's location.
std::string exception_details(const std::exception& failure,
                              std::source_location caught_at = std::source_location::current());

// A compiler's function signature cut to the qualified name, without return
// type, parameters or template arguments: "korvane::read_settings".
std::string short_function_name(std::string_view signature);

// The same for the exception currently being handled (for catch (...)).
std::string current_exception_details(
    std::source_location caught_at = std::source_location::current());

}  // namespace korvane
