// Settings in which every setting of config.cfg's table holds a value of its
// own, different from its default and from every other setting's, so that a
// row that is not read, not saved or read into the wrong member shows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/config_table.hpp"

namespace korvane::test_support {

inline Settings table_settings() {
  Settings s;
  std::size_t position = 0;
  for (const ConfigRow& row : config_rows()) {
    ++position;
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(s.*member)>;
          if constexpr (std::is_same_v<Value, std::string>) {
            s.*member = "wert-ä " + std::string(row.key);  // non-ASCII: passwords travel as UTF-8
          } else if constexpr (std::is_same_v<Value, double>) {
            s.*member = row.form == SettingForm::threshold ? 100.0 + static_cast<double>(position) : static_cast<double>(position) + 0.25;
          } else {
            s.*member = static_cast<long long>(1000 + position);
          }
        },
        row.member);
  }
  return s;
}

}  // namespace korvane::test_support
