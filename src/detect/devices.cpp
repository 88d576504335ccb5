/*
 * Chooses the input and output devices from a device listing. It builds name and number tables of
 * the devices that can record or play, then prefers a device named "pulse", or else "default", for
 * input. Otherwise it falls back to the configured numbers, each replaced by the lowest listed
 * number when it names no such device. The tables come first so the fallback can check numbers
 * against them. Name matching writes straight into the selection, which select_devices then
 * completes, or marks with a problem when either table is empty.
 */
#include "detect/devices.hpp"

#include <optional>

namespace korvane {

namespace {

DeviceTables build_tables(const std::vector<AudioDeviceInfo>& devices) {
  DeviceTables tables;
  // The loop index is the device number, its position in the listing.
  for (int number = 0; number < static_cast<int>(devices.size()); ++number) {
    const auto& device = devices[static_cast<std::size_t>(number)];
    if (device.max_input_channels > 0) {
      tables.input_devices.push_back(device.name);
      // A repeated name overwrites its earlier number here, so only the last device of each name
      // reaches the inverse maps below.
      tables.input_device_indices[device.name] = number;
    }
    if (device.max_output_channels > 0) {
      tables.output_devices.push_back(device.name);
      tables.output_device_indices[device.name] = number;
    }
  }
  // The inverse maps are built from the name maps, so an earlier device sharing its name with a
  // later one is absent, and known_or_lowest treats its number as unknown.
  for (const auto& [name, number] : tables.input_device_indices) tables.inv_input_device_indices[number] = name;
  for (const auto& [name, number] : tables.output_device_indices) tables.inv_output_device_indices[number] = name;
  return tables;
}

struct NameMatch {
  bool input = false;
  bool output = false;
};

// Chooses the devices called `name`, in device order (the last one of that
// name wins), and says which kinds it found.
NameMatch choose_by_name(const std::vector<AudioDeviceInfo>& devices, const std::string& name,
                         DeviceSelection& selection) {
  NameMatch found;
  for (int number = 0; number < static_cast<int>(devices.size()); ++number) {
    const auto& device = devices[static_cast<std::size_t>(number)];
    if (device.name != name) continue;
    if (device.max_input_channels > 0) {
      selection.input_device = number;
      selection.input_device_index = number;
      selection.messages.push_back(name + " selected as audio input device");
      found.input = true;
    }
    if (device.max_output_channels > 0) {
      selection.output_device = number;
      selection.output_device_index = number;
      selection.messages.push_back(name + " selected as audio output device");
      found.output = true;
    }
  }
  return found;
}

long long known_or_lowest(long long number, const std::map<int, std::string>& known) {
  // The map must not be empty; select_devices calls this only after both tables are known to be
  // non-empty. A number below 0, above INT32_MAX or unlisted becomes the lowest listed one:
  // configured 7 with inputs {1, 3} gives 1.
  const bool listed = number >= 0 && number <= INT32_MAX && known.contains(static_cast<int>(number));
  return listed ? number : known.begin()->first;
}

}  // namespace

DeviceSelection select_devices(const std::vector<AudioDeviceInfo>& devices, long long configured_input,
                               long long configured_output) {
  DeviceSelection selection;
  selection.tables = build_tables(devices);
  selection.input_device_index = configured_input;
  selection.output_device_index = configured_output;

  NameMatch by_name = choose_by_name(devices, "pulse", selection);
  if (!by_name.input) {
    const NameMatch fallback = choose_by_name(devices, "default", selection);
    // Only "default" can supply the input here. If "default" also has an output, it overwrites the
    // one "pulse" chose, and an output found by either name counts.
    by_name = {fallback.input, by_name.output || fallback.output};
  }

  // Input is checked first, so a listing with neither kind reports no_input; any messages from
  // name matching are kept.
  if (selection.tables.input_devices.empty()) {
    selection.problem = DeviceProblem::no_input;
    return selection;
  }
  if (selection.tables.output_devices.empty()) {
    selection.problem = DeviceProblem::no_output;
    return selection;
  }
  selection.input_device_index = known_or_lowest(selection.input_device_index, selection.tables.inv_input_device_indices);
  selection.output_device_index =
      known_or_lowest(selection.output_device_index, selection.tables.inv_output_device_indices);
  // Without an input found by name, both devices come from the configured numbers, even an output
  // already chosen by name.
  if (!by_name.input) {
    selection.messages.push_back("using audio device from config.cfg");
    selection.input_device = static_cast<int>(selection.input_device_index);
    selection.output_device = static_cast<int>(selection.output_device_index);
  } else if (!by_name.output) {
    // An input found by name without an output of that name: alert streams
    // still need an output, so use the configured (or lowest) one.
    selection.output_device = static_cast<int>(selection.output_device_index);
  }
  return selection;
}

}  // namespace korvane
