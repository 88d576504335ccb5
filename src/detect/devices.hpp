// Device selection at start-up: the input and output device tables, the
// choice of "pulse" (or else "default") by name, and the fallback of a
// configured device number that is not an input (output) device to the
// lowest one. Pure: works on a listing, reports what to print.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "detect/audio_system.hpp"

namespace korvane {

struct DeviceTables {
  std::vector<std::string> input_devices;  // device number order
  std::vector<std::string> output_devices;
  std::map<std::string, int> input_device_indices;  // a repeated name keeps its later number
  std::map<std::string, int> output_device_indices;
  std::map<int, std::string> inv_input_device_indices;
  std::map<int, std::string> inv_output_device_indices;
};

enum class DeviceProblem { none, no_input, no_output };

struct DeviceSelection {
  DeviceTables tables;
  DeviceProblem problem = DeviceProblem::none;
  long long input_device_index = 0;  // the Settings values after selection
  long long output_device_index = 0;
  int input_device = 0;  // where streams are opened
  int output_device = 0;
  std::vector<std::string> messages;  // to print, in order
};

DeviceSelection select_devices(const std::vector<AudioDeviceInfo>& devices, long long configured_input,
                               long long configured_output);

}  // namespace korvane
