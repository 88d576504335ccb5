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
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

std::string describe(const std::source_location& where) {
  return std::filesystem::path(where.file_name()).filename().string() + ":" +
         std::to_string(where.line()) + " in " + where.function_name();
}

}  // namespace

Failure::Failure(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

std::string exception_details(const std::exception& failure, std::source_location caught_at) {
  std::string origin;
  if (const auto* ours = dynamic_cast<const Failure*>(&failure)) {
    origin = "raised at " + describe(ours->where()) + ", ";
  }
  origin += "caught at " + describe(caught_at);
  return demangled_type_name(typeid(failure)) + "\n" + failure.what() + "\n" + origin;
}

std::string current_exception_details(std::source_location caught_at) {
  try {
    throw;
  } catch (const std::exception& failure) {
    return exception_details(failure, caught_at);
  } catch (...) {
    return "unknown exception\n(no message)\ncaught at " + describe(caught_at);
  }
}

}  // namespace korvane
