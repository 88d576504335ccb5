#include "core/program.hpp"

#include "core/paths.hpp"

namespace korvane {

void save_settings(Program& program) { write_config(program.settings, CONFIG_FILE, program.vault.value()); }

}  // namespace korvane
