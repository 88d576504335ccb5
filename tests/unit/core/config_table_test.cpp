/*
 * Checks the settings table from config_rows against a real save and read: one test writes every
 * row's value from table_settings through write_config, reads them back and compares them row by
 * row, also checking that password and API-key rows are stored protected; the other checks that no
 * name occurs twice and that each row shown on the page has a place of its own.
 */
#include "core/config_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/settings_file.hpp"
#include "table_settings.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// row.member is a variant of pointers to Settings members; std::visit compares that one member in
// both objects, whatever its type.
bool holds_same(const ConfigRow& row, const Settings& a, const Settings& b) {
  return std::visit([&](auto member) { return a.*member == b.*member; }, row.member);
}

// Every setting of the table survives a save and the next start; a
// credential never reaches the file in clear.
TEST(ConfigTable, EverySettingSurvivesASaveAndTheNextStart) {
  TempDir dir;
  const auto config = dir / "config.cfg";
  CredentialVault vault = CredentialVault::open(dir / "config.key");
  const Settings values = test_support::table_settings();
  // A setting that is only read must be in the file already.
  std::string section = "[Section1]\n";
  // Rows with saved false are not written by write_config, so they have to be in the file before
  // the save for the read-back to find them.
  for (const ConfigRow& row : config_rows()) {
    if (row.saved) continue;
    // std::get assumes each row that is only read points at a long long member; any other type
    // would throw bad_variant_access here.
    section += std::string(row.key) + " = " + std::to_string(values.*std::get<long long Settings::*>(row.member)) + "\n";
  }
  write_file(config, section);
  SharedSettings shared(values);
  write_config(shared, config, vault);

  const SettingsFile saved = SettingsFile::read(config);
  const Settings read = read_settings(saved, vault);
  const std::string text = read_file(config);
  for (const ConfigRow& row : config_rows()) {
    SCOPED_TRACE(setting_name(row));
    EXPECT_TRUE(holds_same(row, read, values));
    EXPECT_TRUE(saved.find_text(row.section, row.key).has_value());
    if (row.form == SettingForm::password || row.form == SettingForm::api_key) {
      // Protected values carry the enc:v1: prefix, and the clear value must appear nowhere in the
      // file text.
      EXPECT_TRUE(saved.find_text(row.section, row.key)->starts_with("enc:v1:"));
      EXPECT_EQ(text.find(values.*std::get<std::string Settings::*>(row.member)), std::string::npos);
    }
  }
}

TEST(ConfigTable, EachSettingHasOneRowAndEachPagePlaceOneField) {
  std::set<std::string> names;
  std::set<std::pair<PageGroup, int>> places;
  for (const ConfigRow& row : config_rows()) {
    EXPECT_TRUE(names.insert(setting_name(row)).second) << setting_name(row);
    // A row is edited exactly when its page group is not none, and only edited rows must hold a
    // distinct group and place.
    EXPECT_EQ(row.edited, row.page.group != PageGroup::none) << setting_name(row) << ": edited exactly when on the page";
    if (row.edited) {
      EXPECT_TRUE(places.insert({row.page.group, row.page.place}).second) << setting_name(row);
    }
  }
}

}  // namespace
}  // namespace korvane
