"""The page shapes and tone sets the benchmark sends and listens for, and the
tones.cfg text that `korvane scan` reads for them.

Standard pages are tone A for 1 s then tone B for 3 s; short ones are 0.5 s,
0.3 s of silence, 0.5 s. Their tone sets are what `korvane tones` writes for
such a page when it hears it clean: 1.0 s + 3.0 s, and 0.5 s + a 0.4-s gap
+ 0.5 s (2 slots of 0.2 s each).
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class PageShape:
    name: str
    a_seconds: float  # as sent
    gap_seconds: float
    b_seconds: float
    atonelength: float  # as the tone set asks for it
    gaplength: float
    btonelength: float


STANDARD = PageShape("standard", 1.0, 0.0, 3.0, atonelength=1.0, gaplength=0.0, btonelength=3.0)
SHORT = PageShape("short", 0.5, 0.3, 0.5, atonelength=0.5, gaplength=0.4, btonelength=0.5)


@dataclass(frozen=True)
class ToneSet:
    section: str
    description: str
    a_hz: float
    b_hz: float | None = None  # None: a long tone of a_hz
    shape: PageShape | None = STANDARD
    long_seconds: float = 0.0
    tone_tolerance: float | None = None  # None: Korvane's default (0.02)

    @property
    def tones_hz(self):
        return (self.a_hz,) if self.b_hz is None else (self.a_hz, self.b_hz)


def two_tone(section, description, a_hz, b_hz, shape, tone_tolerance=None):
    return ToneSet(section, description, a_hz, b_hz, shape, tone_tolerance=tone_tolerance)


def long_tone(section, description, hz, seconds):
    return ToneSet(section, description, hz, None, None, long_seconds=seconds)


# Tone A and B of each page; two of each kind sit low, where voices have
# most of their energy.
STANDARD_SETS = (
    two_tone("Tone1", "Medic 3", 853.2, 1472.9, STANDARD),
    two_tone("Tone2", "Engine 7", 707.3, 1092.4, STANDARD),
    two_tone("Tone3", "Rescue 12", 1153.4, 1693.0, STANDARD),
    two_tone("Tone4", "Tanker 4", 389.0, 457.1, STANDARD),
)
SHORT_SETS = (
    two_tone("Tone5", "Squad 5", 568.1, 339.6, SHORT),
    two_tone("Tone6", "Brush 9", 321.7, 433.7, SHORT),
    two_tone("Tone7", "Utility 2", 979.9, 1251.4, SHORT),
    two_tone("Tone8", "Chief 1", 1530.0, 2033.4, SHORT),
)
ALL_CALL = long_tone("Longtone1", "All Call", 1200.0, 6.0)
EVERY_SET = STANDARD_SETS + SHORT_SETS + (ALL_CALL,)


def _section_lines(tone_set):
    lines = [f"[{tone_set.section}]", f"description = {tone_set.description}"]
    if tone_set.b_hz is None:
        lines += [f"longtone = {tone_set.a_hz}", f"longtonelength = {tone_set.long_seconds}"]
    else:
        shape = tone_set.shape
        lines += [f"atone = {tone_set.a_hz}", f"atonelength = {shape.atonelength}"]
        if shape.gaplength:
            lines.append(f"gaplength = {shape.gaplength}")
        lines += [f"btone = {tone_set.b_hz}", f"btonelength = {shape.btonelength}"]
    if tone_set.tone_tolerance is not None:
        lines.append(f"tone_tolerance = {tone_set.tone_tolerance}")
    return lines


def tones_cfg(tone_sets):
    """tones.cfg text holding the tone sets."""
    return "\n".join("\n".join(_section_lines(tone_set)) + "\n" for tone_set in tone_sets)
