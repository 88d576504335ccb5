# Writes OUTPUT, the definition of build_version(): PROJECT_VERSION and,
# when SOURCE_DIR is a git checkout, `git describe` of what was built
# ("0.9.0 (134fede)", "0.9.0 (134fede-dirty)"). Run at every build; the file
# is rewritten only when the text changes, so an unchanged tree relinks nothing.
set(text "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
    OUTPUT_VARIABLE described
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(NOT failed AND described)
    set(text "${text} (${described})")
  endif()
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [=[
// Generated at build time by cmake/build_version.cmake.
#include "app/build_version.hpp"

std::string_view korvane::build_version() { return "@text@"; }
]=] @ONLY)
