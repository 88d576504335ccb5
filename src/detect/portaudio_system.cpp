// PortAudio behind the AudioSystem interface. Device numbers are indices
// within host API 0, translated to PortAudio's global indices here only.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "detect/alsa_configuration.hpp"
#include "detect/audio_system.hpp"

namespace korvane {

namespace {

void check(PaError result, const std::string& what) {
  if (result < 0) throw AudioError(what + ": " + Pa_GetErrorText(result));
}

// ALSA and JACK report on standard error every device they probe and cannot
// open, dozens of lines on a machine without a sound card. What matters
// reaches the operator through PortAudio's results and the audio errors.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

void quiet_audio_libraries() {
  snd_lib_error_set_handler(&ignore_alsa_message);
  jack_set_error_function(&ignore_jack_message);
  jack_set_info_function(&ignore_jack_message);
}

// The capture's own thread hands every buffer on at once, so the host needs
// little buffering of its own; a short latency also keeps the time the host
// tells for each buffer close to the truth.
constexpr double CAPTURE_LATENCY_SECONDS = 0.2;

const PaDeviceInfo& device_info(PaDeviceIndex device) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) throw AudioError("audio device " + std::to_string(device) + " does not exist");
  return *info;
}

PaStreamParameters stream_parameters(PaDeviceIndex device, int channels, double latency) {
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = channels;
  parameters.sampleFormat = paInt16;
  parameters.suggestedLatency = latency;
  return parameters;
}

// Every initialisation that is not already held lists the devices anew.
void initialize(const std::string& what) {
  leave_out_playback_only_encoders();
  check(Pa_Initialize(), what);
}

// PortAudio counts its initialisations: a stream that holds one keeps the
// system up while it lives, whoever closes the audio system meanwhile.
class PortAudioHold {
 public:
  explicit PortAudioHold(const std::string& what) { initialize(what); }
  ~PortAudioHold() { Pa_Terminate(); }
  PortAudioHold(const PortAudioHold&) = delete;
  PortAudioHold& operator=(const PortAudioHold&) = delete;
};

// A callback stream: PortAudio's thread calls on_buffer for every buffer of
// `frames` frames. Nothing escapes the callback: a sink that fails stops the
// stream, and the reason is kept for problem().
class PortAudioInput final : public InputStream {
 public:
  PortAudioInput(PaDeviceIndex device, int channels, int rate, int frames, CaptureSink sink)
      : hold_("the audio system cannot be opened for the capture"), channels_(channels), rate_(rate),
        sink_(std::move(sink)) {
    const PaDeviceInfo& info = device_info(device);
    const PaStreamParameters input = stream_parameters(device, channels, CAPTURE_LATENCY_SECONDS);
    check(Pa_OpenStream(&stream_, &input, nullptr, rate, static_cast<unsigned long>(frames), paClipOff,
                        &PortAudioInput::on_buffer, this),
          std::string("the capture stream cannot be opened on ") + info.name);
    const PaError started = Pa_StartStream(stream_);
    if (started < 0) Pa_CloseStream(stream_);
    check(started, std::string("the capture stream cannot be started on ") + info.name);
  }
  ~PortAudioInput() override {
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  std::string problem() const override {
    const std::lock_guard hold(problem_lock_);
    if (!problem_.empty()) return problem_;
    return Pa_IsStreamActive(stream_) == 1 ? std::string() : "the capture stream stopped";
  }

 private:
  static int on_buffer(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                       PaStreamCallbackFlags flags, void* me) {
    return static_cast<PortAudioInput*>(me)->deliver(static_cast<const std::int16_t*>(input), frames, *time, flags);
  }

  int deliver(const std::int16_t* input, unsigned long frames, const PaStreamCallbackTimeInfo& time,
              PaStreamCallbackFlags flags) {
    try {
      const double seconds = static_cast<double>(frames) / rate_;
      // Hosts that cannot tell leave both times at 0.
      const double host_delay = time.currentTime > 0 ? time.currentTime - time.inputBufferAdcTime - seconds : 0;
      const std::size_t samples = frames * static_cast<std::size_t>(channels_);
      sink_({.interleaved = std::span(input, samples),
             .arrived = now_seconds(),
             .host_delay = host_delay,
             .overflowed = (flags & paInputOverflow) != 0});
      return paContinue;
    } catch (const std::exception& failure) {
      const std::lock_guard hold(problem_lock_);
      problem_ = failure.what();
      return paAbort;
    }
  }

  PortAudioHold hold_;
  int channels_;
  int rate_;
  CaptureSink sink_;
  PaStream* stream_ = nullptr;
  mutable std::mutex problem_lock_;
  std::string problem_;
};

class PortAudioOutput final : public OutputStream {
 public:
  PortAudioOutput(PaDeviceIndex device, int channels, int rate, int frames)
      : hold_("the audio system cannot be opened for playback"), channels_(channels) {
    const PaDeviceInfo& info = device_info(device);
    const PaStreamParameters output = stream_parameters(device, channels, info.defaultHighOutputLatency);
    check(Pa_OpenStream(&stream_, nullptr, &output, rate, static_cast<unsigned long>(frames), paClipOff, nullptr,
                        nullptr),
          std::string("the playback stream cannot be opened on ") + info.name);
    const PaError started = Pa_StartStream(stream_);
    if (started < 0) Pa_CloseStream(stream_);
    check(started, "the playback stream cannot be started");
  }
  ~PortAudioOutput() override {
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }

  void write(std::span<const std::int16_t> interleaved) override {
    const auto frames = static_cast<unsigned long>(interleaved.size() / static_cast<std::size_t>(channels_));
    const PaError result = Pa_WriteStream(stream_, interleaved.data(), frames);
    if (result != paOutputUnderflowed) check(result, "playing back the recording failed");
  }

 private:
  PortAudioHold hold_;
  int channels_;
  PaStream* stream_ = nullptr;
};

class PortAudioSystem final : public AudioSystem {
 public:
  ~PortAudioSystem() override { close(); }

  void open() override {
    if (open_) return;
    quiet_audio_libraries();
    initialize("the audio system cannot be opened");
    open_ = true;
  }

  void close() override {
    if (!open_) return;
    open_ = false;
    Pa_Terminate();
  }

  bool is_open() const override { return open_; }

  std::vector<AudioDeviceInfo> list_devices() override {
    const PaHostApiInfo* host = Pa_GetHostApiInfo(0);
    if (host == nullptr) throw AudioError("the audio system has no host API 0");
    std::vector<AudioDeviceInfo> devices;
    for (int number = 0; number < host->deviceCount; ++number) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(global_index(number));
      if (info == nullptr) throw AudioError("audio device " + std::to_string(number) + " cannot be queried");
      devices.push_back({info->name, info->maxInputChannels, info->maxOutputChannels});
    }
    return devices;
  }

  std::unique_ptr<InputStream> open_input(int device, int channels, int rate, int frames_per_buffer,
                                          CaptureSink sink) override {
    return std::make_unique<PortAudioInput>(global_index(device), channels, rate, frames_per_buffer, std::move(sink));
  }

  std::unique_ptr<OutputStream> open_output(int device, int channels, int rate, int frames_per_buffer) override {
    return std::make_unique<PortAudioOutput>(global_index(device), channels, rate, frames_per_buffer);
  }

 private:
  static PaDeviceIndex global_index(int number) {
    const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(0, number);
    check(index, "audio device " + std::to_string(number) + " is not on host API 0");
    return index;
  }

  bool open_ = false;
};

}  // namespace

std::unique_ptr<AudioSystem> make_portaudio_system() { return std::make_unique<PortAudioSystem>(); }

}  // namespace korvane
