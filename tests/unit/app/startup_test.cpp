/*
 * Checks that version_from_executable keeps the base name of the path up to its first dot, so a
 * name with a dotted version number keeps only what comes before the first dot.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(VersionFromExecutable, IsTheBaseNameUpToItsFirstDot) {
  struct Case {
    const char* path;
    const char* version;
  };
  const Case cases[] = {
      {"/opt/korvane/Zozuded7UAT.exe", "Zozuded7UAT"},
      {"./korvane", "korvane"},
      {"build/Korvane2.4.1.bin", "Korvane2"},
      {"korvane", "korvane"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_executable(c.path), c.version) << c.path;
}

}  // namespace
}  // namespace korvane
