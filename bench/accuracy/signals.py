"""Sample-exact synthesis of the benchmark's sounds in plain Python (numpy is
not assumed): tones, tone sequences, chords, glides and Gaussian hiss, as raw
32-bit float mono files at the detector's rate. sox filters, measures and
mixes them afterwards (see radio.py).

A track is a list of pieces laid end to end. Each piece holds the partials
that sound together for its length; a piece without partials is silence.
Every partial keeps its phase from one piece to the next, as an encoder's
oscillator does when it switches frequency, so tone A runs into tone B (and a
warble alternates) without a click.
"""

import array
import math
import operator
import random
from dataclasses import dataclass

RATE = 11025  # Hz, the detector's sample rate
BLOCK = 2048  # samples in one block of the detector
NOISE_CHUNK = 1 << 20  # samples generated and written at a time


@dataclass(frozen=True)
class Partial:
    hz: float
    amplitude: float  # peak, full scale = 1
    glide_to_hz: float | None = None  # a linear glide ends here


@dataclass(frozen=True)
class Piece:
    samples: int
    partials: tuple = ()
    fade: float = 0.0  # share of the amplitude lost by the end (a struck note decays)
    # A level that changes along the piece (a fading channel): called with
    # (first sample, count), the first counted from the start of what the
    # envelope spans, it gives the factor of each sample.
    envelope: object = None
    envelope_first: int = 0


def seconds_to_samples(seconds):
    return round(seconds * RATE)


def silence(samples):
    return Piece(samples)


def tone(samples, hz, amplitude):
    return Piece(samples, (Partial(hz, amplitude),))


def _partial_samples(partial, phase, samples, fade):
    """One partial's samples and the phase it ends on."""
    step = 2 * math.pi * partial.hz / RATE
    sin = math.sin
    amplitude = partial.amplitude
    if partial.glide_to_hz is None and fade == 0:
        values = [amplitude * sin(phase + step * i) for i in range(samples)]
        return values, (phase + step * samples) % (2 * math.pi)
    end_step = step if partial.glide_to_hz is None else 2 * math.pi * partial.glide_to_hz / RATE
    curve = (end_step - step) / (2 * samples)  # phase grows as step*i + curve*i*i
    decay = fade / samples
    values = [amplitude * (1 - decay * i) * sin(phase + step * i + curve * i * i) for i in range(samples)]
    return values, (phase + step * samples + curve * samples * samples) % (2 * math.pi)


def render_piece(piece, phases):
    """The piece's samples; `phases` (one per partial slot) carries on to the next piece."""
    total = [0.0] * piece.samples
    for slot, partial in enumerate(piece.partials):
        while len(phases) <= slot:
            phases.append(0.0)
        values, phases[slot] = _partial_samples(partial, phases[slot], piece.samples, piece.fade)
        total = list(map(operator.add, total, values))
    if piece.envelope is not None:
        total = list(map(operator.mul, total, piece.envelope(piece.envelope_first, piece.samples)))
    return array.array("f", total)


def write_track(pieces, path):
    """Writes the pieces end to end as raw float samples; returns the sample count."""
    phases = []
    count = 0
    with open(path, "wb") as out:
        for piece in pieces:
            render_piece(piece, phases).tofile(out)
            count += piece.samples
    return count


def write_gaussian_noise(seed, samples, path):
    """White Gaussian noise of RMS 1 (flat from 0 to RATE/2), the same for the same seed."""
    prng = random.Random(seed)
    gauss = prng.gauss
    with open(path, "wb") as out:
        for start in range(0, samples, NOISE_CHUNK):
            count = min(NOISE_CHUNK, samples - start)
            array.array("f", [gauss(0.0, 1.0) for _ in range(count)]).tofile(out)


def read_samples(path):
    """All the raw float samples of `path`."""
    samples = array.array("f")
    with open(path, "rb") as source:
        samples.frombytes(source.read())
    return samples
