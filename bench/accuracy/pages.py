"""Many test pages in one recording, and which of them a scan found.

Each page sits in a segment of whole blocks, so that segments start on a
block boundary of the scan; inside it the page starts a few blocks in plus
k/8 of a block (k = 0..7, its block phase). The rest of the segment is noise
long enough to clear the frequency history, and `korvane scan --rearm` is
set below the segment length, so finding one page never hides the next.
"""

import bisect
from dataclasses import dataclass

import signals
from tone_sets import SHORT, STANDARD

PHASES = 8
PHASE_STEP = signals.BLOCK // PHASES  # samples
LATE_SECONDS = 1.0  # a page found this long after its end still counts (one block is 0.186 s)


@dataclass(frozen=True)
class Layout:
    segment_blocks: int
    lead_blocks: int  # blocks of noise before the page at phase 0
    rearm_seconds: float


LAYOUTS = {STANDARD.name: Layout(38, 8, 5.0), SHORT.name: Layout(22, 6, 2.5)}


@dataclass(frozen=True)
class Send:
    """One page to send: its tones as sent and the sections meant to find it."""

    condition: object  # what the sweep varies: an SNR, a frequency error
    phase: int
    a_hz: float
    b_hz: float
    amplitude: float  # peak, full scale = 1
    listeners: tuple  # section names
    envelope: object = None  # the page's level along it (fading.py); None: steady


@dataclass(frozen=True)
class SentPage:
    send: Send
    start: int  # sample where tone A starts
    end: int  # sample after tone B

    def window(self):
        """Seconds in which a detection is this page's."""
        return self.start / signals.RATE, self.end / signals.RATE + LATE_SECONDS


def two_tone_pieces(shape, a_hz, b_hz, amplitude, envelope=None):
    """Tone A, the shape's gap (if any), tone B, at one level, or along one
    envelope from the start of tone A to the end of tone B."""
    a_samples, b_samples = signals.seconds_to_samples(shape.a_seconds), signals.seconds_to_samples(shape.b_seconds)
    gap_samples = signals.seconds_to_samples(shape.gap_seconds)
    pieces = [signals.Piece(a_samples, (signals.Partial(a_hz, amplitude),), envelope=envelope)]
    if gap_samples:
        pieces.append(signals.silence(gap_samples))
    pieces.append(signals.Piece(b_samples, (signals.Partial(b_hz, amplitude),), envelope=envelope,
                                envelope_first=a_samples + gap_samples))
    return pieces


def lay_out(shape, sends):
    """(pieces, pages): the sends one per segment, in order."""
    layout = LAYOUTS[shape.name]
    segment = layout.segment_blocks * signals.BLOCK
    pieces, pages = [], []
    for index, send in enumerate(sends):
        lead = layout.lead_blocks * signals.BLOCK + send.phase * PHASE_STEP
        page = two_tone_pieces(shape, send.a_hz, send.b_hz, send.amplitude, send.envelope)
        length = sum(piece.samples for piece in page)
        if lead + length >= segment:
            raise ValueError(f"a {shape.name} page does not fit its segment")
        start = index * segment + lead
        pieces += [signals.silence(lead), *page, signals.silence(segment - lead - length)]
        pages.append(SentPage(send, start, start + length))
    return pieces, pages


@dataclass
class Score:
    found: set  # (page index, section) pairs
    strays: list  # detections that are no page's, or by a section not meant to find it


def score(pages, detections):
    starts = [page.start / signals.RATE for page in pages]
    result = Score(set(), [])
    for detection in detections:
        index = bisect.bisect_left(starts, detection.seconds) - 1
        if index >= 0:
            begin, finish = pages[index].window()
            if begin < detection.seconds <= finish and detection.section in pages[index].send.listeners:
                result.found.add((index, detection.section))
                continue
        result.strays.append(detection)
    return result


def tone_spans(shape, page):
    """The sample ranges in which the page's two tones sound."""
    a_samples = signals.seconds_to_samples(shape.a_seconds)
    b_samples = signals.seconds_to_samples(shape.b_seconds)
    return [(page.start, page.start + a_samples), (page.end - b_samples, page.end)]
