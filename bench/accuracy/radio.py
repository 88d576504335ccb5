"""From raw synthesised samples to the FLAC files `korvane scan` reads, the way
the recorded-audio corpus makes its files (tests/recordings/make_recordings.py,
whose helpers this uses): hiss from Python's seeded Gaussian PRNG, the
receiver's band (300 to 3000 Hz) cut by sox's sinc filter, levels taken from
sox's stats, inputs mixed by sox at stated volumes into 16-bit mono WAV
(the corpus keeps FLAC; these files are thrown away, and WAV is quicker).

Levels are RMS in dB full scale; a signal-to-noise ratio is the RMS of the
signal against the RMS of the noise (see accuracy.py for each sweep's noise).
"""

import os
import sys

import signals

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "recordings"))
from make_recordings import BAND, float_wav, gain_to, level_dbfs, sox  # noqa: E402

NOISE_KINDS = ("white", "band")  # flat 0 to 5512 Hz; the receiver's band only


def raw_float(path):
    """sox's options for reading a raw float file written by signals.py."""
    return ["-t", "f32", "-r", str(signals.RATE), "-c", "1", path]


def raw_to_wav(raw, wav, band_limited):
    """A float WAV of the raw samples, cut to the receiver's band if asked."""
    effects = ["sinc", BAND] if band_limited else []
    sox(*raw_float(raw), *float_wav(signals.RATE), wav, *effects)
    return wav


def noise_at(kind, seed, samples, rms_dbfs, work):
    """(path, volume): noise of `kind` that the volume brings to `rms_dbfs`
    over its whole band (0 to 5512 Hz for white, 300 to 3000 Hz for band)."""
    raw = os.path.join(work, f"noise-{kind}-{seed}.f32")
    signals.write_gaussian_noise(seed, samples, raw)
    wav = raw_to_wav(raw, os.path.join(work, f"noise-{kind}-{seed}.wav"), band_limited=kind == "band")
    os.remove(raw)
    return wav, gain_to(wav, rms_dbfs)


def signal_at(raw, rms_dbfs, work, name):
    """(path, volume): a synthesised signal cut to the receiver's band, with the
    volume that brings its RMS in that band to `rms_dbfs`."""
    wav = raw_to_wav(raw, os.path.join(work, name + ".wav"), band_limited=True)
    return wav, gain_to(wav, rms_dbfs)


def mix_to_recording(inputs, recording):
    """Mixes (path, volume) pairs into a 16-bit WAV; refuses a mix that clips."""
    arguments = []
    for path, volume in inputs:
        arguments += ["-v", f"{volume:.9f}", path]
    if len(inputs) > 1:
        arguments = ["-m", *arguments]
    sox(*arguments, "-b", "16", "-e", "signed-integer", recording)
    peak_dbfs = level_dbfs(recording, "Pk lev dB")
    if peak_dbfs >= 0:
        raise RuntimeError(f"{recording}: the mix reaches full scale; lower its levels")
    return recording


def decoded_samples(recording, work):
    """The recording's samples as floats (full scale = 1), for measuring what was written."""
    raw = os.path.join(work, os.path.basename(recording) + ".f32")
    sox(recording, "-t", "f32", raw)
    samples = signals.read_samples(raw)
    os.remove(raw)
    return samples
