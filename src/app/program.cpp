#include "app/program.hpp"

#include "app/redundancy_setup.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"

namespace korvane {

void save_settings(Program& program) { write_config(program.settings, CONFIG_FILE, program.vault.value()); }

ToneReload tone_reload(Program& program) {
  return ToneReload{program.tones, program.templates, [&alerts = program.alerts] { return !alerts.empty(); },
                    program.log};
}

LoopContext loop_context(Program& program) {
  return LoopContext{
      .settings = program.settings,
      .log = program.log,
      .capture = program.capture,
      .tones = program.tones,
      .templates = program.templates,
      .readings = program.readings,
      .start_tone_refresh =
          [&program](const std::string& ozl_api_key) {
            spawn(program.log, [reload = tone_reload(program), ozl_api_key] { updatetones(reload, ozl_api_key); });
          },
      .start_alert = [&program](const std::string& toneset) { start_alert_task(program.alert_context, toneset); },
      .check_instances_when_due = instances_check(program),
  };
}

}  // namespace korvane
