/*
 * Helpers that hand Program's members to saving and tone reloading.
 */
#include "core/program.hpp"

#include "core/paths.hpp"

namespace korvane {

// value() throws std::bad_optional_access when the vault was never opened.
void save_settings(Program& program) { write_config(program.settings, CONFIG_FILE, program.vault.value()); }

ToneReload tone_reload(Program& program) {
  return ToneReload{program.tones, program.templates, program.alerts, program.log};
}

}  // namespace korvane
