// The audio system behind a small interface: device listing on host API 0,
// one input stream that hands every captured buffer to a sink on the audio
// system's own thread, and output streams of signed 16-bit samples. One real
// implementation (PortAudio); tests and the test page use their own.
#pragma once

#include <cstdint>
#include <functional>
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

// One buffer as the input delivered it.
struct CapturedBuffer {
  std::span<const std::int16_t> interleaved;  // frames × channels
  double arrived = 0;     // wall-clock seconds when it reached us
  double host_delay = 0;  // how long before `arrived` its last frame was captured, as the host tells; 0: unknown
  bool overflowed = false;  // the host lost input audio before it
};

// Called on the audio system's thread for every buffer, in order; it must
// not wait long.
using CaptureSink = std::function<void(const CapturedBuffer&)>;

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Why the stream stopped delivering, when the audio system knows; empty
  // while it runs as far as it can tell.
  virtual std::string problem() const = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Plays `interleaved` (frames × channels samples), waiting while the
  // output's buffer is full. Fails with AudioError.
  virtual void write(std::span<const std::int16_t> interleaved) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Each fails with AudioError when the audio system refuses. Closing and
  // opening again lists the devices afresh.
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Devices of host API 0; a device's number is its place in this list.
  virtual std::vector<AudioDeviceInfo> list_devices() = 0;
  // Starts capturing on `device`; every buffer of `frames_per_buffer` frames
  // goes to `sink` until the stream is destroyed. Fails with AudioError.
  virtual std::unique_ptr<InputStream> open_input(int device, int channels, int rate, int frames_per_buffer,
                                                  CaptureSink sink) = 0;
  // A stream that plays on `device`; it keeps the audio system open while it
  // lives. Fails with AudioError.
  virtual std::unique_ptr<OutputStream> open_output(int device, int channels, int rate, int frames_per_buffer) = 0;
};

std::unique_ptr<AudioSystem> make_portaudio_system();

}  // namespace korvane
