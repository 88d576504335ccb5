/*
 * Checks how select_devices picks an input and an output device from a list of AudioDeviceInfo
 * entries, given the configured device numbers. Each test builds a list in which the second and
 * third values give a device's input and output capability, calls select_devices, and compares
 * what it returns: the chosen devices and their indices, the log messages, the problem code and
 * the name tables. The cases cover a device named pulse or default winning over the configured
 * numbers, falling back to the lowest device of a kind, repeated names, and lists with no input or
 * no output.
 */
#include "detect/devices.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Messages = std::vector<std::string>;

TEST(SelectDevices, PulseIsChosenForInputAndOutputOverTheConfiguredNumbers) {
  const std::vector<AudioDeviceInfo> devices = {
      {"hw:0", 2, 2}, {"pulse", 32, 32}, {"default", 32, 32}};
  // Configured 0 and 0 name hw:0, yet pulse at index 1 has both inputs and outputs, so it takes
  // both roles and logs one message for each.
  const auto chosen = select_devices(devices, 0, 0);
  EXPECT_EQ(chosen.problem, DeviceProblem::none);
  EXPECT_EQ(chosen.input_device, 1);
  EXPECT_EQ(chosen.output_device, 1);
  EXPECT_EQ(chosen.input_device_index, 1);
  EXPECT_EQ(chosen.output_device_index, 1);
  EXPECT_EQ(chosen.messages,
            (Messages{"pulse selected as audio input device", "pulse selected as audio output device"}));
}

TEST(SelectDevices, DefaultIsLookedForOnlyWithoutAPulseInput) {
  // pulse has no inputs, so it is chosen only for output. The input search then finds default at
  // index 2, which also takes over the output, giving three messages in that order.
  const std::vector<AudioDeviceInfo> devices = {{"pulse", 0, 2}, {"mic", 1, 0}, {"default", 2, 2}};
  const auto chosen = select_devices(devices, 1, 0);
  EXPECT_EQ(chosen.input_device, 2);
  EXPECT_EQ(chosen.output_device, 2) << "a default output replaces a pulse output";
  EXPECT_EQ(chosen.messages,
            (Messages{"pulse selected as audio output device", "default selected as audio input device",
                      "default selected as audio output device"}));
}

TEST(SelectDevices, ConfiguredNumbersFallBackToTheLowestDeviceOfTheirKind) {
  struct Case {
    long long configured_input, configured_output;
    long long input, output;
  };
  // Devices: 0 output only, 1 and 2 input only, 3 both, 4 repeats the name of 1.
  const std::vector<AudioDeviceInfo> devices = {
      {"speaker", 0, 2}, {"line in", 2, 0}, {"mic", 1, 0}, {"usb", 1, 1}, {"line in", 2, 0}};
  // Each row is configured input, configured output, expected input and expected output. In the
  // second row, device 0 has no inputs and index 1 is shadowed by the later line in, so the lowest
  // usable input is 2; output 0 is valid and kept. In the fourth row, device 1 has no outputs, so
  // the output falls back to 0.
  const Case cases[] = {
      {2, 3, 2, 3},    // both valid
      {0, 0, 2, 0},    // input 0 is output-only: lowest input (1 is shadowed by 4)
      {1, 9, 2, 0},    // 1 shares its name with 4, so only 4 is selectable
      {-1, 1, 2, 0},   // no such devices
      {4, 3, 4, 3},
  };
  for (const auto& c : cases) {
    const auto chosen = select_devices(devices, c.configured_input, c.configured_output);
    EXPECT_EQ(chosen.input_device_index, c.input) << c.configured_input;
    EXPECT_EQ(chosen.output_device_index, c.output) << c.configured_output;
    EXPECT_EQ(chosen.input_device, c.input);
    EXPECT_EQ(chosen.output_device, c.output);
    EXPECT_EQ(chosen.messages, Messages{"using audio device from config.cfg"});
  }
  // The input list keeps every input-capable name in device order, duplicates included. The name
  // map keeps the last index for a repeated name (4), and the inverse map has one entry per
  // distinct name, three here.
  const auto tables = select_devices(devices, 0, 0).tables;
  EXPECT_EQ(tables.input_devices, (Messages{"line in", "mic", "usb", "line in"}));
  EXPECT_EQ(tables.input_device_indices.at("line in"), 4);
  EXPECT_EQ(tables.inv_input_device_indices.size(), 3u);
}

TEST(SelectDevices, PulseInputWithoutPulseOutputUsesTheConfiguredOutput) {
  // pulse at index 1 has inputs but no outputs, so only the input is replaced and the configured
  // output 2 stands.
  const std::vector<AudioDeviceInfo> devices = {{"speaker", 0, 2}, {"pulse", 2, 0}, {"phones", 0, 2}};
  const auto chosen = select_devices(devices, 0, 2);
  EXPECT_EQ(chosen.input_device, 1);
  EXPECT_EQ(chosen.output_device, 2);
}

TEST(SelectDevices, MissingInputIsReportedBeforeMissingOutput) {
  // An empty list and an output-only list both report no_input; no_output appears only once an
  // input exists.
  EXPECT_EQ(select_devices({}, 0, 0).problem, DeviceProblem::no_input);
  EXPECT_EQ(select_devices({{"speaker", 0, 2}}, 0, 0).problem, DeviceProblem::no_input);
  EXPECT_EQ(select_devices({{"mic", 1, 0}}, 0, 0).problem, DeviceProblem::no_output);
}

}  // namespace
}  // namespace korvane
