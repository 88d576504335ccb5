#include "app/page_command.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "app/audio_setup.hpp"
#include "app/program.hpp"
#include "app/redundancy_setup.hpp"
#include "app/startup.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "detect/recorded_audio.hpp"

namespace korvane {

namespace {

constexpr int EXIT_REFUSED = 2;

int page(Program& program, const std::string& section) {
  select_audio_devices(program);
  set_up_redundancy(program, false);
  program.settings.change(
      [](Settings& settings) { settings.audio_threshold = raised_threshold(settings.audio_threshold); });
  sync_and_reload_tones(tone_reload(program), program.settings.copy().ozl_api_key);
  if (!tone_set_named(program.tones, section)) {
    program.log.line("no tone set " + section + " in tones.cfg - no test page");
    return EXIT_REFUSED;
  }
  // The page is heard now; its recording starts with the first audio the
  // input delivers.
  const PageHeard page{.captured_end = now_seconds(), .next_block = program.timeline.next_sequence()};
  start_audio_stream(program);
  // The e-mails, the service audio alert and the upload are waited for; a
  // re-arm is not, as nothing listens after the page.
  TaskGroup tasks;
  program.alert_context.start_task = [&](std::function<void()> work) { tasks.spawn(program.log, std::move(work)); };
  // The operator watches a test page: a notice that fails is reported
  // now, not left in the outbox for a later run to send.
  program.alert_context.outbox = nullptr;
  alert(program.alert_context, section, page);
  tasks.wait();
  program.log.line("test page of " + section + " done");
  return 0;
}

std::unique_ptr<AudioSystem> audio_for(const PageRequest& request) {
  if (request.audio) return make_recorded_audio_system(*request.audio);
  return make_portaudio_system();
}

}  // namespace

int run_page(std::string_view executable_path, const PageRequest& request) {
  std::unique_ptr<AudioSystem> audio;
  try {
    audio = audio_for(request);
  } catch (const std::exception& failure) {
    std::cerr << "korvane page: " << request.audio->string() << ": " << failure.what() << std::endl;
    return EXIT_REFUSED;
  }
  const int status = with_program(executable_path, std::move(audio),
                                  [&](Program& program) { return page(program, request.section); });
  // Re-arm tasks may still be pausing; the process ends without them.
  std::cout.flush();
  std::_Exit(status);
}

void add_page_command(CLI::App& app, PageRequest& request) {
  CLI::App* page = app.add_subcommand(
      "page", "Run one test page for a tone set through the whole alert pipeline, in the current directory");
  page->add_option("section", request.section, "the tone set's section name in tones.cfg, such as Tone1")
      ->required();
  page->add_option("--audio", request.audio, "an audio file to use as the recorded message (else the input device)")
      ->check(CLI::ExistingFile);
}

}  // namespace korvane
