#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"
#include "ui/gui_server.hpp"

namespace korvane {
namespace {

// The working directory's pages win; the installed ones stand in when it has
// none; without either the working folder is named, so the 404s say where.
TEST(GuiPagesFolder, WorkingPagesFirstThenTheInstalledOnes) {
  test_support::TempDir dir;
  const auto working = dir / "station" / "gui";
  const auto executable = dir / "prefix" / "bin" / "korvane";
  const auto installed = dir / "prefix" / "share" / "korvane" / "gui";
  EXPECT_EQ(gui_pages_folder(working, executable), working);

  std::filesystem::create_directories(installed);
  test_support::write_file(installed / "index.html", "installed");
  EXPECT_EQ(gui_pages_folder(working, executable), installed);

  std::filesystem::create_directories(working);
  EXPECT_EQ(gui_pages_folder(working, executable), installed);  // a folder without a start page
  test_support::write_file(working / "index.html", "own");
  EXPECT_EQ(gui_pages_folder(working, executable), working);
}

}  // namespace
}  // namespace korvane
