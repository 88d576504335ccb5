#!/usr/bin/python3
"""Makes the recorded-audio regression corpus: short FLAC files of a dispatch
channel as a receiver delivers it, each holding pages of tones.cfg (or tones
that must not match it), for check_recordings.py to run `korvane scan` and
`korvane tones` over.

The radio chain of every file: tones, speech and hiss mixed, soft clipping
where a recording asks for it, then the receiver's audio band (300 to 3000
Hz), written as 16-bit mono FLAC. Levels are signal-to-noise ratios: the RMS
of a tone (or of an utterance) against the RMS of the hiss inside that band.

Re-running writes the same files: the hiss comes from Python's PRNG with a
seed per recording, sox runs repeatable (-R) without dither (-D), and
espeak-ng speaks the same words the same way (for one espeak-ng version).

The expected outputs beside the FLAC files are not made here: after a change
to this script, run it, then `check_recordings.py --accept`, and read the
diff before committing it.

Usage: tests/recordings/make_recordings.py [FOLDER]   (default: this folder)
Needs sox and espeak-ng (scripts/setup run installs both).
"""

import array
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

BAND = "300-3000"  # Hz, the receiver's audio band
TONE_A_SECONDS = 1.0
TONE_B_SECONDS = 3.0


@dataclass(frozen=True)
class Tone:
    start: float  # s from the start of the recording
    seconds: float
    hz: float
    snr_db: float


@dataclass(frozen=True)
class Speech:
    start: float  # s
    text: str
    snr_db: float


@dataclass(frozen=True)
class Recording:
    name: str
    rate: int  # Hz
    seconds: float
    hiss_dbfs: float  # RMS of the hiss inside the band
    seed: int
    parts: list = field(default_factory=list)
    overdrive_db: float | None = None  # soft clipping: sox's overdrive gain


def two_tone_page(start, a_hz, b_hz, snr_db):
    """A sequential two-tone page as encoders send it: tone A, then tone B
    straight after it, at one level."""
    return [Tone(start, TONE_A_SECONDS, a_hz, snr_db), Tone(start + TONE_A_SECONDS, TONE_B_SECONDS, b_hz, snr_db)]


MEDIC_3 = (853.2, 1472.9)  # [Tone1]
ENGINE_7 = (707.3, 1092.4)  # [Tone2]
RESCUE_12 = (1153.4, 1693.0)  # [Tone3]
ALL_CALL_HZ = 1200.0  # [Longtone1], 6 s
NEAR_MISS = 1.03  # 3 % above Medic 3: outside the default tone_tolerance of 2 %

RECORDINGS = [
    # Medic 3 well above the hiss, then the dispatcher's message.
    Recording(
        "clean_two_tone", 11025, 11.0, -45.0, seed=1,
        parts=two_tone_page(0.5, *MEDIC_3, snr_db=30.0)
        + [Speech(4.8, "Medic three, respond to a fall at forty two Mill Lane. Patient is conscious.", 22.0)]),
    # The same page twice over loud hiss. At -18 dB the scan hears nothing;
    # at -6 dB it still finds it (in trials over this hiss it lost the page
    # between -12 and -13 dB, so both sit 5 to 6 dB clear of that edge).
    # korvane tones lists neither: it needed about +5 dB and broke the page
    # into pieces at 0 dB. The weaker one comes first, so that finding it
    # would not hide the other behind the 30-s re-arm.
    Recording(
        "weak_page", 11025, 10.0, -25.0, seed=2,
        parts=two_tone_page(0.5, *MEDIC_3, snr_db=-18.0) + two_tone_page(5.5, *MEDIC_3, snr_db=-6.0)),
    # Engine 7 from a transmitter driven hard into its limiter: 25 dB over
    # the hiss, then 30 dB of gain into a soft clipper (near square waves),
    # then the receiver's band; recorded at 22050 Hz, so the scan converts
    # the rate.
    Recording(
        "clipped_radio", 22050, 6.0, -35.0, seed=3, overdrive_db=30.0,
        parts=two_tone_page(0.8, *ENGINE_7, snr_db=25.0)),
    # Rescue 12 between two messages: speech right up to the tones and from
    # just after them.
    Recording(
        "voice_with_page", 11025, 13.0, -45.0, seed=4,
        parts=[Speech(0.3, "Dispatch to Rescue twelve, stand by for tones.", 22.0)]
        + two_tone_page(3.3, *RESCUE_12, snr_db=25.0)
        + [Speech(7.5, "Rescue twelve, cardiac arrest at the sports hall, Station Road.", 22.0)]),
    # Medic 3 sent 3 % sharp, which must not page Medic 3, then the All Call
    # long tone, which must.
    Recording(
        "near_miss", 11025, 12.0, -45.0, seed=5,
        parts=two_tone_page(0.5, *(hz * NEAR_MISS for hz in MEDIC_3), snr_db=25.0)
        + [Tone(5.3, 6.3, ALL_CALL_HZ, 25.0)]),
]


def sox(*args):
    """Runs sox repeatably, without dither, quiet but for failures."""
    subprocess.run(["sox", "-R", "-D", "-V1", *args], check=True)


def float_wav(rate):
    """sox's format options for the mono 32-bit float pieces of a mix."""
    return ["-r", str(rate), "-c", "1", "-e", "floating-point", "-b", "32"]


def level_dbfs(path, measure):
    """One level of a whole file in dB full scale as sox's stats gives it:
    `measure` is "RMS lev dB" or "Pk lev dB"."""
    result = subprocess.run(["sox", path, "-n", "stats"], check=True, capture_output=True, text=True)
    match = re.search(rf"^{measure}\s+(-?[\d.]+)$", result.stderr, re.MULTILINE)
    if not match:
        raise RuntimeError(f"no {measure} in sox's stats of {path}: {result.stderr}")
    return float(match.group(1))


def gain_to(path, target_dbfs):
    """The linear factor that brings `path` to an RMS level of `target_dbfs`."""
    return 10 ** ((target_dbfs - level_dbfs(path, "RMS lev dB")) / 20)


def make_hiss(recording, work):
    """Gaussian hiss, band-limited, scaled to the recording's hiss level."""
    prng = random.Random(recording.seed)
    samples = array.array("f", (prng.gauss(0.0, 0.1) for _ in range(round(recording.seconds * recording.rate))))
    raw = os.path.join(work, "hiss.f32")
    with open(raw, "wb") as out:
        samples.tofile(out)
    band = os.path.join(work, "hiss-band.wav")
    sox("-t", "f32", *float_wav(recording.rate), raw, band, "sinc", BAND)
    return band, gain_to(band, recording.hiss_dbfs)


def make_tone(tone, recording, path):
    peak = math.sqrt(2) * 10 ** ((recording.hiss_dbfs + tone.snr_db) / 20)
    sox("-n", *float_wav(recording.rate), path, "synth", str(tone.seconds), "sine", str(tone.hz), "vol", f"{peak:.9f}",
        "pad", str(tone.start))
    return path, 1.0


def make_speech(speech, recording, path):
    spoken = path + ".espeak.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-w", spoken, speech.text], check=True)
    sox(spoken, *float_wav(recording.rate), path, "sinc", BAND, "pad", str(speech.start))
    # The level of the utterance alone: the padding must not count as quiet speech.
    sox(spoken, *float_wav(recording.rate), path + ".level.wav", "sinc", BAND)
    return path, gain_to(path + ".level.wav", recording.hiss_dbfs + speech.snr_db)


def make_part(part, recording, path):
    if isinstance(part, Tone):
        return make_tone(part, recording, path)
    return make_speech(part, recording, path)


def make_recording(recording, folder, work):
    inputs = [make_hiss(recording, work)]
    inputs += [make_part(part, recording, os.path.join(work, f"part{i}.wav")) for i, part in enumerate(recording.parts)]
    mix = []
    for path, volume in inputs:
        mix += ["-v", f"{volume:.9f}", path]
    radio = ["trim", "0", str(recording.seconds)]
    if recording.overdrive_db is not None:
        radio += ["overdrive", str(recording.overdrive_db), "0"]
    radio += ["sinc", BAND]
    made = os.path.join(work, recording.name + ".flac")
    sox("-m", *mix, "--comment", "", "-b", "16", "-C", "8", made, *radio)
    peak_dbfs = level_dbfs(made, "Pk lev dB")
    if peak_dbfs >= 0:
        raise RuntimeError(f"{recording.name}: the mix reaches full scale; lower its levels")
    shutil.move(made, os.path.join(folder, recording.name + ".flac"))
    return peak_dbfs


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for program in ("sox", "espeak-ng"):
        if shutil.which(program) is None:
            sys.exit(f"make_recordings: {program} is missing; scripts/setup run installs it")
    os.makedirs(folder, exist_ok=True)
    for recording in RECORDINGS:
        with tempfile.TemporaryDirectory() as work:
            peak_dbfs = make_recording(recording, folder, work)
        print(f"make_recordings: wrote {os.path.join(folder, recording.name + '.flac')} (peak {peak_dbfs} dBFS)")


if __name__ == "__main__":
    main()
