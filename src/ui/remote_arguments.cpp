/*
 * Checks a remote call's JSON arguments against the expected kinds, position by position, and
 * turns any mismatch into a Failure that shows the expected kinds and what arrived.
 */
#include "ui/remote_arguments.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "ui/gui_server.hpp"

namespace korvane {

namespace {

bool fits(const nlohmann::json& value, ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text:
      return value.is_string();
    case ArgumentKind::number:
      return value.is_number();
    case ArgumentKind::any:
      return true;
  }
  return false;
}

std::string kind_names(std::initializer_list<ArgumentKind> kinds) {
  std::string names;
  for (const ArgumentKind kind : kinds) {
    if (!names.empty()) names += ", ";
    names += kind == ArgumentKind::text ? "text" : kind == ArgumentKind::number ? "number" : "any value";
  }
  return "(" + names + ")";
}

}  // namespace

void check_arguments(std::string_view function, const nlohmann::json& args,
                     std::initializer_list<ArgumentKind> kinds) {
  // The size test comes first, so std::equal never reads past the array; kinds {text, number}
  // accept ["a", 2] but reject ["a"], [2, "a"] and anything that is not an array.
  const bool ok = args.is_array() && args.size() == kinds.size() &&
                  std::equal(kinds.begin(), kinds.end(), args.begin(),
                             [](ArgumentKind kind, const nlohmann::json& value) { return fits(value, kind); });
  if (!ok) {
    throw Failure(std::string(function) + " takes " + kind_names(kinds) + ", got " +
                  json_text(args));
  }
}

}  // namespace korvane
