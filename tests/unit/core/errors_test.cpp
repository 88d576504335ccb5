/*
 * Tests two helpers from the error module. short_function_name reduces a full function signature
 * string to its qualified name. exception_details describes a caught exception by that short name
 * and the place where it was caught.
 */
#include "core/errors.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ShortFunctionName, KeepsTheQualifiedNameOnly) {
  struct Case {
    const char* signature;
    const char* name;
  };
  // The cases drop the return type, the parameter list and any trailing "[with ...]" clause. An
  // operator() keeps its own parentheses, a lambda suffix leaves its enclosing function, and an
  // empty signature gives an empty name.
  const Case cases[] = {
      {"korvane::Settings korvane::read_settings(const korvane::SettingsFile&, const korvane::CredentialVault&)",
       "korvane::read_settings"},
      {"auto korvane::{anonymous}::required(std::string_view, Get) [with Get = korvane::f()::<lambda()>; "
       "std::string_view = std::basic_string_view<char>]",
       "korvane::{anonymous}::required"},
      {"void korvane::{anonymous}::X::operator()(int) const", "korvane::{anonymous}::X::operator()"},
      {"std::vector<T> korvane::X::get(const T&) [with T = std::__cxx11::basic_string<char>]", "korvane::X::get"},
      {"decltype(auto) korvane::ToneTables::with_lock(Use&&) [with Use = korvane::<lambda()>]",
       "korvane::ToneTables::with_lock"},
      {"korvane::f()::<lambda(int)>", "korvane::f"},
      {"int main(int, char**)", "main"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(short_function_name(c.signature), c.name) << c.signature;
}

TEST(ExceptionDetails, NameTheFunctionWithoutItsSignature) {
  const auto throwing = [] { throw Failure("no config.cfg"); };
  try {
    throwing();
  } catch (const std::exception& failure) {
    const std::string details = exception_details(failure);
    // No '(' means no parameter list leaked into the details, and the "caught at" part carries
    // this file's name and a line number.
    EXPECT_EQ(details.find('('), std::string::npos) << details;
    EXPECT_NE(details.find("caught at errors_test.cpp:"), std::string::npos) << details;
  }
}

}  // namespace
}  // namespace korvane
