// The audio system behind a small interface: device listing on host API 0
// and blocking streams of signed 16-bit samples. One real implementation
// (PortAudio); tests of device selection use their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvane {

struct AudioDeviceInfo {
  std::string name;
  int max_input_channels = 0;
  int max_output_channels = 0;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Fills `interleaved` (frames × channels samples), waiting for the audio.
  // Fails with AudioError when the read fails.
  virtual void read(std::span<std::int16_t> interleaved) = 0;
  // Reads that reported audio lost before the frames they delivered.
  virtual std::uint64_t overflowed_reads() const = 0;
};

// An alert task's own stream: it records from the input device and can play
// what it recorded on the output device. It holds a reference to the audio
// system of its own while it is open, so a stream outlives a close of the
// system by others.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
  // Fills `interleaved` (frames × channels samples), waiting for the audio.
  // Fails with AudioError.
  virtual void read(std::span<std::int16_t> interleaved) = 0;
  // Reads that reported audio lost before the frames they delivered.
  virtual std::uint64_t overflowed_reads() const = 0;
  // Plays `interleaved` on the output device, waiting while its buffer is
  // full. Fails with AudioError.
  virtual void write(std::span<const std::int16_t> interleaved) = 0;
  // Stops and restarts capturing; audio in between is not kept. Fail with
  // AudioError.
  virtual void stop() = 0;
  virtual void start() = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Each fails with AudioError when the audio system refuses.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Devices of host API 0; a device's number is its place in this list.
  virtual std::vector<AudioDeviceInfo> list_devices() = 0;
  virtual std::unique_ptr<InputStream> open_input(int device, int channels, int rate,
                                                  int frames_per_buffer) = 0;
  // Opened beside the capture stream, on the same input device.
  virtual std::unique_ptr<RecordStream> open_record_stream(int input_device, int output_device, int channels,
                                                           int rate, int frames_per_buffer) = 0;
};

std::unique_ptr<AudioSystem> make_portaudio_system();

}  // namespace korvane
