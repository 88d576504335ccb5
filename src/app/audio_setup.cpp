/*
 * Ties the audio system, the capture stream and the settings together for start-up, input recovery
 * and device switches from the GUI. Devices are chosen by select_devices from a fresh device list.
 * The chosen numbers go into the program's atomic device fields and, through settings.change, into
 * the in-memory settings for the next save. A failure to list devices or open the stream is logged
 * and passed to end_with_audio_error, which shows the three lines in the error window or prints
 * one line, then calls shut_down.
 */
#include "app/audio_setup.hpp"

#include "app/desktop_setup.hpp"
#include "app/program.hpp"
#include "app/shutdown.hpp"
#include "core/errors.hpp"

namespace korvane {

// The three window lines are joined with line breaks; the printed line is used only when
// show_in_error_window reports that there is no display.
void end_with_audio_error(Program& program, AudioErrorKind kind) {
  const auto lines = audio_error_window_lines(kind);
  if (!show_in_error_window(program, "Audio Device Error", lines[0] + "\n" + lines[1] + "\n" + lines[2])) {
    program.log.line(audio_error_printed_line(kind));
  }
  shut_down(program);
}

void select_audio_devices(Program& program) {
  // A copy, so the configured indices stay fixed while the device list is read.
  const Settings configured = program.settings.copy();
  DeviceSelection selection;
  try {
    // The audio system is opened only to list the devices and is closed again before the choice is
    // made.
    program.audio->open();
    const auto devices = program.audio->list_devices();
    program.audio->close();
    selection = select_devices(devices, configured.input_device_index, configured.output_device_index);
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    // end_with_audio_error does not return, so an unfilled selection is never used after a
    // failure.
    end_with_audio_error(program, AudioErrorKind::device_access);
  }
  // The selection's messages are logged before any problem ends the program, so the log says why
  // no device was found.
  for (const auto& message : selection.messages) program.log.line(message);
  if (selection.problem == DeviceProblem::no_input) end_with_audio_error(program, AudioErrorKind::no_input);
  if (selection.problem == DeviceProblem::no_output) end_with_audio_error(program, AudioErrorKind::no_output);

  program.devices = std::move(selection.tables);
  program.input_device = selection.input_device;
  program.output_device = selection.output_device;
  // The chosen indices replace the configured ones in memory only; they reach config.cfg at the
  // next save.
  program.settings.change([&](Settings& settings) {
    settings.input_device_index = selection.input_device_index;
    settings.output_device_index = selection.output_device_index;
  });
}

void start_audio_stream(Program& program) {
  try {
    program.capture.open_stream(program.input_device, audio_channel_named(program.settings.copy().audio_channel));
  } catch (const std::exception& failure) {
    program.log.line(exception_details(failure));
    end_with_audio_error(program, AudioErrorKind::stream);
  }
}

namespace {

// The number of the input device to reopen on, from a fresh list.
int input_device_again(Program& program, const std::vector<AudioDeviceInfo>& devices) {
  // Looks up the current device number in the reverse table from start-up to get its name.
  const auto named = program.devices.inv_input_device_indices.find(program.input_device);
  if (named != program.devices.inv_input_device_indices.end()) {
    // Scans from the last device down, so among several inputs with the same name the highest
    // number wins. A device with no input channels never matches.
    for (int number = static_cast<int>(devices.size()) - 1; number >= 0; --number) {
      const AudioDeviceInfo& device = devices[static_cast<std::size_t>(number)];
      if (device.name == named->second && device.max_input_channels > 0) return number;
    }
  }
  // When the name is gone, this falls back to the same choice start-up makes from the configured
  // indices.
  const Settings configured = program.settings.copy();
  const DeviceSelection selection = select_devices(devices, configured.input_device_index, configured.output_device_index);
  if (selection.problem == DeviceProblem::no_input) throw AudioError("no audio input device is listed");
  return selection.input_device;
}

void switch_device(Program& program, std::string_view value, const std::map<std::string, int>& indices,
                   std::atomic<int>& device, long long Settings::*index) {
  // An unknown name skips the change, but the settings are still saved and the stream is still
  // reopened.
  if (const auto found = indices.find(std::string(value)); found != indices.end()) {
    device = found->second;
    program.settings.change([&](Settings& settings) { settings.*index = found->second; });
  }
  save_settings(program);
  start_audio_stream(program);
}

}  // namespace

void reopen_audio_input(Program& program) {
  // The stream is closed before the audio system, and the system is reopened so the device list is
  // read afresh.
  program.capture.close_stream();
  program.audio->close();
  program.audio->open();
  const int device = input_device_again(program, program.audio->list_devices());
  // For example, a card that was 3 and comes back as 5 is logged and used as 5. The stored
  // settings index is not changed here.
  if (device != program.input_device) {
    program.log.line("the audio input came back as device " + std::to_string(device) + " (it was " +
                     std::to_string(program.input_device.load()) + ")");
    program.input_device = device;
  }
  program.capture.open_stream(device, audio_channel_named(program.settings.copy().audio_channel));
}

void update_audio_input_device(Program& program, std::string_view value) {
  switch_device(program, value, program.devices.input_device_indices, program.input_device,
                &Settings::input_device_index);
}

void update_audio_output_device(Program& program, std::string_view value) {
  switch_device(program, value, program.devices.output_device_indices, program.output_device,
                &Settings::output_device_index);
}

}  // namespace korvane
