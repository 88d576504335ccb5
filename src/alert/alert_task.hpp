// The alert task: one per recognised page, started by the detection loop
// with the tone set's section name and where the page was heard. It
// disables the tone set, sends the prealert, registers its group, runs the
// alert command and the before-record text e-mail, passes over the record
// delay and waits for audio, records the audio that followed its page from
// the capture timeline (adopting pages that start meanwhile, or ending when
// another task adopted its own), waits for silence and writes the WAV file
// and, where it can, the MP3 file it encoded as the audio arrived; then it
// converts what is still missing, runs a backup's duplicate check, copies files
// for adopted pages and dispatches every page of its group (dispatch.hpp).
// The AMR file is made while the MP3 e-mails go out, as the MP3 file is
// what most recipients wait for; what needs the AMR file waits for it.
// Its times are capture times: the page's alert time is when it was on the
// air, however late the task starts.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "alert/alert_redundancy.hpp"
#include "alert/amr_encoder.hpp"
#include "detect/detection_loop.hpp"

namespace korvane {

class AlertList;
class AudioSystem;
class CaptureTimeline;
class Logger;
class Metrics;
class MqttStation;
class Outbox;
class PlaybackToken;
class RecentPages;
class SharedSettings;
class ToneArming;
class ToneTables;
struct ServiceEndpoint;

// What alert tasks work on; app/ fills it once for the run.
struct AlertContext {
  Logger& log;
  SharedSettings& settings;
  ToneTables& tones;
  ToneArming& arming;
  AlertList& alerts;
  AudioSystem& audio;  // for playback
  const CaptureTimeline& timeline;
  const std::atomic<int>& output_device;
  PlaybackToken& playback;
  const ServiceEndpoint& service;
  const bool& ffmpeg;      // the encoder answered the start-up probe
  const bool& ffmpeg_amr;  // and also encodes AMR-NB
  const AlertRedundancy& redundancy;
  Metrics& metrics;  // running tasks, and the notices sent and failed
  RecentPages& recent;  // each page's state, for the status page
  // Starts work as a task of its own: e-mails, the service audio alert and
  // the upload. `start_rearm` does the same for a re-arm, which may wait long.
  std::function<void(std::function<void()>)> start_task;
  std::function<void(std::function<void()>)> start_rearm;
  // Where notices wait whose channel gave up; none: a failure is final.
  Outbox* outbox = nullptr;
  // The MQTT broker's connection; none: no MQTT.
  MqttStation* mqtt = nullptr;
  // Korvane's own AMR encoder, for the AMR files ffmpeg does not write.
  AmrEncoderFunction own_amr_encoder = encode_amr;
};

// The task body: runs the whole alert for the page of `toneset` heard at
// `page` in the calling thread and returns when its dispatch has ended (or
// the task was ended early).
void alert(AlertContext& context, const std::string& toneset, const PageHeard& page);

// Starts alert() as a task of its own and returns at once.
void start_alert_task(AlertContext& context, std::string toneset, PageHeard page);

}  // namespace korvane
