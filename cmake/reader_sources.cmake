# The readers of outside input that the fuzz targets drive (the settings
# dialect, tone files, audio files) and everything they link against: the
# whole of src/tones, which builds on part of src/core, and one file of
# src/detect. The program builds them as the library korvane_readers, which
# the fuzz targets' seed replays link alone, so a source missing here fails
# the normal build just as it would the clang fuzz build (tests/fuzz).
# Set KORVANE_TOP to the checkout's top folder before including this file;
# it sets KORVANE_READER_SOURCES to absolute paths.
set(KORVANE_READER_SOURCES
  core/clock.cpp core/errors.cpp core/log.cpp core/metrics.cpp core/number_format.cpp core/operator_screen.cpp
  core/settings_file.cpp core/tasks.cpp core/text_lines.cpp core/whole_file.cpp
  detect/audio_file.cpp)
list(TRANSFORM KORVANE_READER_SOURCES PREPEND ${KORVANE_TOP}/src/)
file(GLOB KORVANE_READER_TONE_SOURCES CONFIGURE_DEPENDS ${KORVANE_TOP}/src/tones/*.cpp)
list(APPEND KORVANE_READER_SOURCES ${KORVANE_READER_TONE_SOURCES})
