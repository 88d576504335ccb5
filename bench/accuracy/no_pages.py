"""Audio a dispatch channel carries that is no page: speech, music, warbles
and sirens, DTMF digits, and tones a few per cent away from the tone sets'.
Each maker fills at least the seconds asked for, from its own seeded PRNG,
and writes raw float samples at the detector's rate (any level: the caller
brings the track to its stated level inside the receiver's band). It also
says what sounds when, so that a page found in it can be traced to a sound.
"""

import os
import random
import subprocess
from dataclasses import dataclass

import radio
import signals
from pages import two_tone_pieces
from tone_sets import EVERY_SET

NEAR_MIN, NEAR_MAX = 0.03, 0.05  # how far a near tone is from a tone set's


@dataclass(frozen=True)
class Sound:
    label: str  # what it is, for the report
    start: float  # s from the start of the recording
    end: float


def _pause(prng, shortest, longest):
    return signals.silence(signals.seconds_to_samples(prng.uniform(shortest, longest)))


def _fill(seconds, make_sound, prng):
    """(pieces, sounds): sounds, each after a pause, until `seconds` are
    filled; `make_sound` gives a sound's label and pieces."""
    pieces, sounds, samples = [], [], 0
    while samples < signals.seconds_to_samples(seconds):
        pause = _pause(prng, 0.5, 2.5)
        label, sound = make_sound(prng)
        start = samples + pause.samples
        samples = start + sum(piece.samples for piece in sound)
        pieces += [pause, *sound]
        sounds.append(Sound(label, start / signals.RATE, samples / signals.RATE))
    return pieces, sounds


# --- speech -----------------------------------------------------------------

VOICES = ("en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029", "en-us-nyc")
VARIANTS = ("", "+m1", "+m3", "+m5", "+m7", "+f1", "+f2", "+f3", "+f4", "+klatt2", "+croak")
UNITS = ("Medic", "Engine", "Rescue", "Tanker", "Squad", "Brush", "Ladder", "Ambulance", "Battalion", "Car")
INCIDENTS = ("a fall", "chest pain", "a structure fire", "a vehicle collision", "smoke in the building", "a gas leak",
             "difficulty breathing", "an alarm activation", "a brush fire", "a person down", "a water rescue")
PLACES = ("Mill Lane", "Station Road", "Oak Street", "Harbour View", "North Avenue", "Church Hill", "Bridge Street",
          "Elm Court", "the sports hall", "the retail park", "Quarry Road", "the old school")
SENTENCES = (
    "{unit} {n}, respond to {incident} at {number} {place}.",
    "{unit} {n} is en route, estimated arrival {m} minutes.",
    "Dispatch, {unit} {n} on scene, we have {incident}, requesting {unit2} {n2}.",
    "Cross street is {place2}. Caller reports {incident}.",
    "All units, {place} is closed between {place2} and {number} {place3}.",
    "Copy that, {unit} {n}, time is {hour} {minute}.",
    "Patient is {age} years old, conscious and breathing, we will transport to the general hospital.",
    "{unit} {n}, are you available for a transfer from {place}?",
    "Negative, {unit2} {n2} is still committed at {number} {place2}.",
    "Be advised, hydrant at {place} is out of service.",
)


def dispatch_sentence(prng):
    return prng.choice(SENTENCES).format(
        unit=prng.choice(UNITS), unit2=prng.choice(UNITS), n=prng.randint(1, 40), n2=prng.randint(1, 40),
        incident=prng.choice(INCIDENTS), place=prng.choice(PLACES), place2=prng.choice(PLACES),
        place3=prng.choice(PLACES), number=prng.randint(1, 300), m=prng.randint(2, 15), hour=prng.randint(0, 23),
        minute=f"{prng.randint(0, 59):02d}", age=prng.randint(2, 95))


def _spoken_batch(prng, work):
    """(label, samples): a few sentences by one voice, at one speed and
    pitch, at a common peak level (voices differ in loudness)."""
    text = " ".join(dispatch_sentence(prng) for _ in range(prng.randint(2, 6)))
    voice = prng.choice(VOICES) + prng.choice(VARIANTS)
    speed, pitch = prng.randint(135, 195), prng.randint(25, 75)
    spoken = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", spoken, text], check=True)
    raw = os.path.join(work, "speech.f32")
    radio.sox("--norm=-3", spoken, "-t", "f32", "-r", str(signals.RATE), "-c", "1", raw)
    samples = signals.read_samples(raw)
    for path in (spoken, raw):
        os.remove(path)
    return f"espeak-ng voice {voice}, {speed} words/min, pitch {pitch}", samples


def write_speech(seconds, seed, path, work):
    """Dispatch talk: batches of sentences, each by another voice, after
    pauses as between two transmissions; returns (sample count, sounds)."""
    prng = random.Random(seed)
    samples = 0
    sounds = []
    with open(path, "wb") as out:
        while samples < signals.seconds_to_samples(seconds):
            pause = _pause(prng, 0.5, 2.5)
            label, batch = _spoken_batch(prng, work)
            signals.render_piece(pause, []).tofile(out)
            batch.tofile(out)
            start = samples + pause.samples
            samples = start + len(batch)
            sounds.append(Sound(label, start / signals.RATE, samples / signals.RATE))
    return samples, sounds


# --- music ------------------------------------------------------------------

SCALES = ((0, 2, 4, 5, 7, 9, 11), (0, 2, 3, 5, 7, 8, 10))  # major, natural minor
BEATS = (0.5, 0.5, 1, 1, 1, 1.5, 2, 3, 4)  # note lengths, in beats
TRIADS = ((0, 4, 7), (0, 3, 7), (5, 9, 12), (7, 11, 14), (9, 12, 16))  # from the key's root, in semitones


def midi_hz(note):
    return 440.0 * 2 ** ((note - 69) / 12)


def _note_partials(hz, amplitude, timbre):
    """A melody note: a pure whistle-like sine, or a fundamental with two harmonics."""
    if timbre == "sine":
        return (signals.Partial(hz, amplitude),)
    return tuple(signals.Partial(hz * k, amplitude / k) for k in (1, 2, 3))


def _phrase(prng):
    """A melody of 8 to 24 notes on a scale, alone or over held chords."""
    root = prng.randint(55, 72)
    scale = prng.choice(SCALES)
    beat = prng.uniform(0.25, 0.6)  # s
    timbre = prng.choice(("sine", "harmonics", "chords"))
    degree = prng.randrange(7)
    pieces = []
    chord = ()
    for count in range(prng.randint(8, 24)):
        degree = max(0, min(14, degree + prng.choice((-2, -1, -1, 0, 1, 1, 2))))
        note = root + 12 * (degree // 7) + scale[degree % 7]
        partials = _note_partials(midi_hz(note), 0.5, "sine" if timbre == "sine" else "harmonics")
        if timbre == "chords":
            if count % 4 == 0:
                chord_root = root - 12 + prng.choice((0, 5, 7, 9))
                chord = tuple(signals.Partial(midi_hz(chord_root + step), 0.25) for step in prng.choice(TRIADS))
            partials = partials[:2] + chord
        samples = signals.seconds_to_samples(beat * prng.choice(BEATS))
        pieces.append(signals.Piece(samples, partials, fade=0.6))
    return f"melody ({timbre}), {beat:.2f} s a beat, {len(pieces)} notes", pieces


def music(seconds, seed):
    return _fill(seconds, _phrase, random.Random(seed))


# --- warbles, sirens, glides ------------------------------------------------

def is_tone_sets_page(tones_hz):
    """Whether the tones, in this order, are within 3 % those of a tone set:
    then they are its page, not a near miss."""
    return any(len(tone_set.tones_hz) == len(tones_hz) and
               all(abs(heard / sent - 1) < NEAR_MIN for heard, sent in zip(tones_hz, tone_set.tones_hz))
               for tone_set in EVERY_SET)


def _warble(prng):
    """Two tones alternating 4 to 12 times a second: half of them a tone set's
    own A and B, the hardest case, the rest any two tones."""
    if prng.random() < 0.5:
        tone_set = prng.choice([tone_set for tone_set in EVERY_SET if tone_set.b_hz is not None])
        pair, whose = tone_set.tones_hz, f" ({tone_set.description}'s tones)"
    else:
        pair, whose = (prng.uniform(300, 3000), prng.uniform(300, 3000)), ""
    rate = prng.uniform(4, 12)  # alternations a second
    half_period = signals.seconds_to_samples(0.5 / rate)
    count = round(prng.uniform(2, 6) * signals.RATE / half_period)
    label = f"warble {pair[0]:.1f}/{pair[1]:.1f} Hz{whose}, {rate:.2f} alternations/s"
    return label, [signals.tone(half_period, pair[i % 2], 0.5) for i in range(count)]


def _hi_lo(prng):
    """A two-tone siren, 0.3 to 0.8 s a tone, whose tones are no tone set's pair."""
    pair = (prng.uniform(400, 2000), prng.uniform(400, 2000))
    while is_tone_sets_page(pair) or is_tone_sets_page(pair[::-1]):
        pair = (prng.uniform(400, 2000), prng.uniform(400, 2000))
    seconds = prng.uniform(0.3, 0.8)
    tones = [signals.tone(signals.seconds_to_samples(seconds), pair[i % 2], 0.5) for i in range(prng.randint(4, 12))]
    return f"hi-lo siren {pair[0]:.1f}/{pair[1]:.1f} Hz, {seconds:.2f} s a tone", tones


def _glides(prng):
    """Yelp (fast) or wail (slow) sweeps up and down between two frequencies."""
    low, high = prng.uniform(400, 900), prng.uniform(1200, 2000)
    seconds = prng.choice((prng.uniform(0.1, 0.3), prng.uniform(1.0, 3.0)))
    sweep = signals.seconds_to_samples(seconds)
    pieces = []
    for i in range(max(2, round(prng.uniform(3, 8) * signals.RATE / sweep))):
        start, end = (low, high) if i % 2 == 0 else (high, low)
        pieces.append(signals.Piece(sweep, (signals.Partial(start, 0.5, glide_to_hz=end),)))
    return f"{'yelp' if seconds < 1 else 'wail'} {low:.0f}-{high:.0f} Hz, {seconds:.2f} s a sweep", pieces


def warbles(seconds, seed):
    return _fill(seconds, lambda prng: prng.choice((_warble, _hi_lo, _glides))(prng), random.Random(seed))


# --- DTMF -------------------------------------------------------------------

DTMF_ROWS = (697.0, 770.0, 852.0, 941.0)
DTMF_COLUMNS = (1209.0, 1336.0, 1477.0, 1633.0)


def _digit_seconds(prng):
    """Dialled by a machine (short), by hand, or a key held down."""
    kind = prng.random()
    if kind < 0.7:
        return prng.uniform(0.05, 0.15)
    if kind < 0.95:
        return prng.uniform(0.15, 0.5)
    return prng.uniform(0.5, 2.0)


def _digits(prng):
    """A string of 3 to 12 DTMF digits; the column tone 2 dB below to 4 dB above the row's (twist)."""
    twist_db = prng.uniform(-2, 4)
    pieces = []
    for _ in range(prng.randint(3, 12)):
        row, column = prng.choice(DTMF_ROWS), prng.choice(DTMF_COLUMNS)
        samples = signals.seconds_to_samples(_digit_seconds(prng))
        partials = (signals.Partial(row, 0.3), signals.Partial(column, 0.3 * 10 ** (twist_db / 20)))
        pieces += [signals.Piece(samples, partials), _pause(prng, 0.05, 0.2)]
    return f"{len(pieces) // 2} DTMF digits, twist {twist_db:+.1f} dB", pieces


def dtmf(seconds, seed):
    return _fill(seconds, _digits, random.Random(seed))


# --- near tones -------------------------------------------------------------

def _near(prng, hz):
    """A frequency 3 to 5 % above or below `hz`."""
    return hz * (1 + prng.choice((-1, 1)) * prng.uniform(NEAR_MIN, NEAR_MAX))


def _near_tones(prng, tone_set):
    """The tone set's tones with A, B or both (a long tone: its one tone) 3 to
    5 % off, drawn again while they make another tone set's page."""
    off = prng.choice(((True,),) if tone_set.b_hz is None else ((True, True), (True, False), (False, True)))
    while True:
        tones = tuple(_near(prng, hz) if moved else hz for hz, moved in zip(tone_set.tones_hz, off))
        if not is_tone_sets_page(tones):
            return tones


def _near_page(prng):
    """A tone set's page with A, B or both 3 to 5 % off, or its long tone off."""
    tone_set = prng.choice(EVERY_SET)
    tones = _near_tones(prng, tone_set)
    label = f"{tone_set.description}'s page sent as " + "/".join(f"{hz:.1f}" for hz in tones) + " Hz"
    if tone_set.b_hz is None:
        seconds = tone_set.long_seconds + prng.uniform(0, 1)
        return label, [signals.tone(signals.seconds_to_samples(seconds), tones[0], 0.5)]
    return label, two_tone_pieces(tone_set.shape, *tones, 0.5)


def near_tones(seconds, seed):
    return _fill(seconds, _near_page, random.Random(seed))


TONAL_KINDS = {"music": music, "warbles": warbles, "DTMF": dtmf, "near tones": near_tones}


def write_kind(kind, seconds, seed, path, work):
    """Writes `seconds` (or a little more) of the kind; returns (sample count, sounds)."""
    if kind == "speech":
        return write_speech(seconds, seed, path, work)
    pieces, sounds = TONAL_KINDS[kind](seconds, seed)
    return signals.write_track(pieces, path), sounds


def sound_at(sounds, seconds):
    """The sound a page found at `seconds` came from: the last one started by then."""
    started = [sound for sound in sounds if sound.start < seconds]
    return started[-1] if started else None


KINDS = ("speech", *TONAL_KINDS)
