// PortAudio behind the AudioSystem interface. Device numbers are indices
// within host API 0, translated to PortAudio's global indices here only.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/errors.hpp"
#include "detect/audio_system.hpp"

namespace korvane {

namespace {

void check(PaError result, const std::string& what) {
  if (result < 0) throw AudioError(what + ": " + Pa_GetErrorText(result));
}

// An overflow still delivers the frames asked for; only audio before them was
// lost, so it is counted (atomically: anyone may ask for the count) and the
// read succeeds.
void check_read(PaError result, std::atomic<std::uint64_t>& overflowed_reads, const std::string& what) {
  if (result == paInputOverflowed) {
    ++overflowed_reads;
    return;
  }
  check(result, what);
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

// Audio keeps arriving while the loop pauses, matches or spaces alerts; a
// generous host buffer holds it without an overrun.
constexpr double CAPTURE_BUFFER_SECONDS = 2.0;

const PaDeviceInfo& device_info(PaDeviceIndex device) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) throw AudioError("audio device " + std::to_string(device) + " does not exist");
  return *info;
}

// A blocking stream of 16-bit samples, opened but not started; `name` says
// which stream failed.
PaStream* open_blocking_stream(PaDeviceIndex device, bool input, int channels, int rate, int frames,
                               double latency, const std::string& name) {
  const PaDeviceInfo& info = device_info(device);
  PaStreamParameters parameters{};
  parameters.device = device;
  parameters.channelCount = channels;
  parameters.sampleFormat = paInt16;
  parameters.suggestedLatency = latency;
  PaStream* stream = nullptr;
  check(Pa_OpenStream(&stream, input ? &parameters : nullptr, input ? nullptr : &parameters, rate,
                      static_cast<unsigned long>(frames), paClipOff, nullptr, nullptr),
        name + " cannot be opened on " + info.name);
  return stream;
}

class PortAudioInput final : public InputStream {
 public:
  PortAudioInput(PaStream* stream, int channels) : stream_(stream), channels_(channels) {}
  ~PortAudioInput() override {
    Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }

  void read(std::span<std::int16_t> interleaved) override {
    const auto frames = static_cast<unsigned long>(interleaved.size() / static_cast<std::size_t>(channels_));
    check_read(Pa_ReadStream(stream_, interleaved.data(), frames), overflowed_reads_,
               "reading the capture stream failed");
  }

  std::uint64_t overflowed_reads() const override { return overflowed_reads_; }

 private:
  PaStream* stream_;
  int channels_;
  std::atomic<std::uint64_t> overflowed_reads_{0};
};

// Input and output are two PortAudio streams: the output one is opened at
// the first write, so a task that never plays back never has an output that
// runs dry beside its input. PortAudio counts initialisations, so the
// stream's own Pa_Initialize keeps the system up while the stream lives.
class PortAudioRecordStream final : public RecordStream {
 public:
  PortAudioRecordStream(PaDeviceIndex input, PaDeviceIndex output, int channels, int rate, int frames)
      : output_device_(output), channels_(channels), rate_(rate), frames_(frames) {
    check(Pa_Initialize(), "the audio system cannot be opened for a recording");
    try {
      input_ = open(input, true);
      start();
    } catch (...) {
      close_all();
      throw;
    }
  }
  ~PortAudioRecordStream() override { close_all(); }

  void read(std::span<std::int16_t> interleaved) override {
    check_read(Pa_ReadStream(input_, interleaved.data(), frames_of(interleaved.size())), overflowed_reads_,
               "reading the record stream failed");
  }

  std::uint64_t overflowed_reads() const override { return overflowed_reads_; }

  void write(std::span<const std::int16_t> interleaved) override {
    if (output_ == nullptr) {
      output_ = open(output_device_, false);
      check(Pa_StartStream(output_), "the playback stream cannot be started");
    }
    const PaError result = Pa_WriteStream(output_, interleaved.data(), frames_of(interleaved.size()));
    if (result != paOutputUnderflowed) check(result, "playing back the recording failed");
  }

  void stop() override { check(Pa_StopStream(input_), "the record stream cannot be stopped"); }
  void start() override { check(Pa_StartStream(input_), "the record stream cannot be started"); }

 private:
  PaStream* open(PaDeviceIndex device, bool input) {
    const PaDeviceInfo& info = device_info(device);
    return open_blocking_stream(device, input, channels_, rate_, frames_,
                                input ? info.defaultHighInputLatency : info.defaultHighOutputLatency,
                                std::string("the record stream's ") + (input ? "input" : "output"));
  }

  unsigned long frames_of(std::size_t samples) const {
    return static_cast<unsigned long>(samples / static_cast<std::size_t>(channels_));
  }

  void close_all() {
    for (PaStream* stream : {input_, output_}) {
      if (stream == nullptr) continue;
      Pa_StopStream(stream);
      Pa_CloseStream(stream);
    }
    input_ = output_ = nullptr;
    Pa_Terminate();
  }

  PaDeviceIndex output_device_;
  int channels_;
  int rate_;
  int frames_;
  PaStream* input_ = nullptr;
  PaStream* output_ = nullptr;
  std::atomic<std::uint64_t> overflowed_reads_{0};
};

class PortAudioSystem final : public AudioSystem {
 public:
  ~PortAudioSystem() override { close(); }

  void open() override {
    if (open_) return;
    quiet_audio_libraries();
    check(Pa_Initialize(), "the audio system cannot be opened");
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

  std::unique_ptr<InputStream> open_input(int device, int channels, int rate,
                                          int frames_per_buffer) override {
    const PaDeviceIndex index = global_index(device);
    PaStream* stream = open_blocking_stream(index, true, channels, rate, frames_per_buffer, CAPTURE_BUFFER_SECONDS,
                                            "the capture stream");
    const std::string name = device_info(index).name;
    const PaError started = Pa_StartStream(stream);
    if (started < 0) Pa_CloseStream(stream);
    check(started, "the capture stream cannot be started on " + name);
    return std::make_unique<PortAudioInput>(stream, channels);
  }

  std::unique_ptr<RecordStream> open_record_stream(int input_device, int output_device, int channels, int rate,
                                                   int frames_per_buffer) override {
    return std::make_unique<PortAudioRecordStream>(global_index(input_device), global_index(output_device),
                                                   channels, rate, frames_per_buffer);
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
