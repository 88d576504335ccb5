// The arguments a remote call must bring. A page that sends the wrong
// number or kinds gets an error and nothing changes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

enum class ArgumentKind { text, number, any };

// Fails with Failure ("{function} takes (text, number), got [...]") unless
// `args` is an array of exactly these kinds.
void check_arguments(std::string_view function, const nlohmann::json& args,
                     std::initializer_list<ArgumentKind> kinds);

}  // namespace korvane
