/*
 * Builds the texts that audio errors show before the program exits, from three shared sentences.
 * The two "not found" kinds name the missing direction and end without a period; the other kinds
 * share the trouble sentences.
 */
#include "detect/audio_errors.hpp"

namespace korvane {

namespace {

const std::string PLUG_CABLE = "If using onboard sound card, try plugging an audio cable into the input and output.";
const std::string TROUBLE = "Korvane had trouble finding or accessing an audio device on your system.";
const std::string PLUG_SPEAKER =
    "You may need to plug a speaker and/or line input into your PC in order for the system to activate the audio "
    "device.";

}  // namespace

std::array<std::string, 3> audio_error_window_lines(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::no_input:
      return {"No audio input devices found.", PLUG_CABLE, "Korvane will now exit"};
    case AudioErrorKind::no_output:
      return {"No audio output devices found.", PLUG_CABLE, "Korvane will now exit"};
    case AudioErrorKind::device_access:
    case AudioErrorKind::stream:
      break;
  }
  // Reached by device_access and stream, and by any kind value outside the enumerators.
  return {TROUBLE, PLUG_SPEAKER, "Korvane will now exit."};
}

std::string audio_error_printed_line(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::no_input:
      return "No audio input devices found. " + PLUG_CABLE + "  Korvane will now exit";
    case AudioErrorKind::no_output:
      return "No audio output devices found. " + PLUG_CABLE + "  Korvane will now exit";
    case AudioErrorKind::device_access:
      return TROUBLE + "  " + PLUG_SPEAKER + " Korvane will now exit.";
    case AudioErrorKind::stream:
      break;
  }
  // Only stream gets the title prefix, so its printed line differs from device_access even though
  // the window shows both alike.
  return std::string(AUDIO_ERROR_TITLE) + " - " + TROUBLE + "  " + PLUG_SPEAKER + " Korvane will now exit.";
}

}  // namespace korvane
