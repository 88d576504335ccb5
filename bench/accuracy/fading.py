"""Pages whose level fades along them, as on a mobile or weak channel: the
tones' amplitude is multiplied by an envelope, the noise stays as it is.

- periodic: the level glides between 0 dB and -depth dB and back, a raised
  cosine in dB, `rate` fades a second, from a start phase drawn per page;
- Rayleigh: flat fading of a vehicle's receiver in Clarke's model, the
  magnitude of a sum of PATHS equal-power paths with arrival angles and
  phases drawn per page, each shifted by Doppler x cos(its angle); its mean
  power is that of the unfaded tones, its deep fades come about Doppler
  times a second.

An envelope is a callable (first sample, count) -> factors, counted from
the start of tone A, so that tone A and tone B (separate pieces) follow one
curve.
"""

import math
from dataclasses import dataclass

import signals

PATHS = 32  # sinusoids of the Rayleigh model; from about 10 on its level follows Rayleigh's law
CONTROL_STEP = 32  # samples between computed Rayleigh gains (2.9 ms; fades under 10 Hz), straight lines between


@dataclass(frozen=True)
class Fading:
    name: str
    kind: str  # "steady", "periodic" or "rayleigh"
    depth_db: float = 0.0  # periodic: the deepest fade
    rate_hz: float = 0.0  # periodic: fades a second; rayleigh: the Doppler shift

    def text(self):
        if self.kind == "periodic":
            return (f"periodic, 0 to -{self.depth_db:g} dB, {self.rate_hz:g} fades/s "
                    f"(one every {1 / self.rate_hz:g} s)")
        if self.kind == "rayleigh":
            # At 155 MHz (a 1.94-m wave) the Doppler shift is speed / wavelength.
            return f"Rayleigh, Doppler {self.rate_hz:g} Hz (about {self.rate_hz * 1.94 * 3.6:.0f} km/h at 155 MHz)"
        return "none (steady level, for reference)"


STEADY = Fading("steady", "steady")
FADINGS = (
    STEADY,
    Fading("periodic-10dB-0.5Hz", "periodic", depth_db=10, rate_hz=0.5),
    Fading("periodic-20dB-0.5Hz", "periodic", depth_db=20, rate_hz=0.5),
    Fading("periodic-10dB-2Hz", "periodic", depth_db=10, rate_hz=2),
    Fading("periodic-20dB-2Hz", "periodic", depth_db=20, rate_hz=2),
    Fading("rayleigh-1Hz", "rayleigh", rate_hz=1),
    Fading("rayleigh-8Hz", "rayleigh", rate_hz=8),
)


@dataclass(frozen=True)
class PeriodicEnvelope:
    depth_db: float
    rate_hz: float
    phase: float  # radians of the fade cycle at the start of tone A

    def __call__(self, first, count):
        step = 2 * math.pi * self.rate_hz / signals.RATE
        # The level in dB is -depth * (1 - cos) / 2; the amplitude 10 ** (dB / 20).
        exponent = -self.depth_db / 40
        cos, phase = math.cos, self.phase
        return [10 ** (exponent * (1 - cos(phase + step * i))) for i in range(first, first + count)]


@dataclass(frozen=True)
class RayleighEnvelope:
    doppler_hz: float
    angles: tuple  # of arrival, radians, one per path
    phases: tuple  # radians, one per path

    def magnitude(self, sample):
        """|sum of the paths| / sqrt(PATHS) at the sample: mean power 1."""
        seconds = sample / signals.RATE
        real = imaginary = 0.0
        for angle, phase in zip(self.angles, self.phases):
            turn = 2 * math.pi * self.doppler_hz * math.cos(angle) * seconds + phase
            real += math.cos(turn)
            imaginary += math.sin(turn)
        return math.hypot(real, imaginary) / math.sqrt(len(self.angles))

    def __call__(self, first, count):
        low, high = first // CONTROL_STEP, (first + count - 1) // CONTROL_STEP + 1
        control = [self.magnitude(k * CONTROL_STEP) for k in range(low, high + 1)]
        factors = []
        for i in range(first, first + count):
            k, part = divmod(i, CONTROL_STEP)
            before = control[k - low]
            factors.append(before + (control[k - low + 1] - before) * part / CONTROL_STEP)
        return factors


def envelope(fading, prng):
    """A page's envelope under the fading, drawn from prng; None for a steady level."""
    if fading.kind == "periodic":
        return PeriodicEnvelope(fading.depth_db, fading.rate_hz, prng.uniform(0, 2 * math.pi))
    if fading.kind == "rayleigh":
        return RayleighEnvelope(fading.rate_hz, tuple(prng.uniform(0, 2 * math.pi) for _ in range(PATHS)),
                                tuple(prng.uniform(0, 2 * math.pi) for _ in range(PATHS)))
    return None


def mean_power_db(envelopes, spans):
    """The tones' mean power under the envelopes against the unfaded, in dB:
    `spans` are the (first, last) samples of each page's tones, from tone
    A's start."""
    total = count = 0.0
    for page_envelope in envelopes:
        for first, last in spans:
            factors = [1.0] * (last - first) if page_envelope is None else page_envelope(first, last - first)
            total += math.fsum(factor * factor for factor in factors)
            count += last - first
    return 10 * math.log10(total / count)
