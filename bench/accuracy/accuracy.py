#!/usr/bin/python3
"""How well `korvane scan` (the live detector over recorded audio) finds
pages, and how rarely it finds one that was never sent, for each of its
detectors (`--detector standard` and `sensitive`), every recording scanned
by each so that they are compared on the same audio:

1. detection rate against SNR: standard (1 s + 3 s) and short (0.5 s + 0.3 s
   gap + 0.5 s) pages in white and in band-limited noise, from +20 to -25 dB
   in 3-dB steps, each at the 8 block phases;
2. detection rate of standard pages whose level fades (fading.py) at a few
   SNRs;
3. false pages per hour in audio without pages: speech, music, warbles and
   sirens, DTMF digits, tones 3 to 5 % off the tone sets';
4. detection rate against a frequency error of the sent tones (0 to +-3 %)
   for tone_tolerance 0.01, 0.02 and 0.03.

Writes bench/results/accuracy.md and accuracy.png (the plot needs Debian's
python3-matplotlib; without it the Markdown is still written).

Usage: bench/accuracy/accuracy.py [--quick] [--korvane build/korvane] [--detectors standard,sensitive]
                                  [--hours-of-no-pages H] [--no-page-kinds KIND,...] [--out DIR] [--keep DIR]
Needs sox and espeak-ng (scripts/setup run installs both); numpy is not used.
"""

import argparse
import math
import operator
import os
import random
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass, field

import fading
import no_pages
import radio
import report
import signals
from levels import (FADING_ENVELOPE_SEED, FADING_NOISE_SEED, HISS_DBFS, NO_PAGE_REARM_SECONDS, NO_PAGE_SNR_DB,
                    NOISE_DBFS, SNR_CHECK_FLOOR_DB, SNR_CHECK_LIMIT_DB, TOLERANCE_SNR_DB, TOLERANCES)
from pages import PHASES, LAYOUTS, Send, lay_out, score, tone_spans
from scan import DETECTORS, korvane_version, scanner_for
from tone_sets import EVERY_SET, SHORT, SHORT_SETS, STANDARD, STANDARD_SETS, tones_cfg, two_tone

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

NOISE_SPAN = signals.RATE  # samples of noise alone before each page, for measuring the SNR
FADING_NOISE = "band"  # the receiver's own hiss


@dataclass(frozen=True)
class Plan:
    snrs: tuple  # dB
    pairs: int  # tone sets of each page kind used in the SNR sweep
    no_page_seconds: float  # of each kind
    errors: tuple  # frequency errors, %
    tolerance_sets: tuple
    fadings: tuple
    fading_snrs: tuple  # dB, of the unfaded tones
    fading_pairs: int  # standard tone sets in the fading sweep


FULL = Plan(snrs=tuple(range(20, -26, -3)), pairs=4, no_page_seconds=1800.0,
            errors=tuple(e / 2 for e in range(-6, 7)), tolerance_sets=(STANDARD_SETS[0], STANDARD_SETS[3]),
            fadings=fading.FADINGS, fading_snrs=(12, 6, 0, -6, -12), fading_pairs=4)
QUICK = Plan(snrs=(20, 5, -4, -13, -22), pairs=1, no_page_seconds=60.0, errors=(-2.5, -1.0, 0.0, 1.5, 3.0),
             tolerance_sets=(STANDARD_SETS[0],), fadings=(fading.FADINGS[0], fading.FADINGS[4], fading.FADINGS[6]),
             fading_snrs=(6, -6), fading_pairs=1)


@dataclass
class Scored:
    """What one detector's scan made of a recording of the SNR, fading or tolerance sweep."""

    found: set  # (page index, section)
    strays: list
    audio_seconds: float
    took_seconds: float  # by the scan


@dataclass
class SweepRun:
    """One recording of a sweep and each detector's scan of it."""

    pages: list
    scans: dict  # detector -> Scored
    measured_snr_db: dict = field(default_factory=dict)  # stated -> measured, dB
    power_db: dict = field(default_factory=dict)  # stated SNR -> the tones' mean power under their fading, dB


def log(started, text):
    print(f"[{time.monotonic() - started:6.1f} s] {text}", file=sys.stderr, flush=True)


def tone_amplitude(snr_db):
    """Peak of a sine whose RMS is `snr_db` over the noise's."""
    return math.sqrt(2) * 10 ** ((NOISE_DBFS + snr_db) / 20)


def mean_power(samples, spans):
    total = 0.0
    count = 0
    for first, last in spans:
        part = samples[first:last]
        total += math.fsum(map(operator.mul, part, part))
        count += last - first
    return total / count


def measured_snr_db(samples, shape, pages):
    """The SNR as written: tone power (power while the tones sound less the
    noise's) against the power of the noise alone just before each page."""
    with_tones = mean_power(samples, [span for page in pages for span in tone_spans(shape, page)])
    noise = mean_power(samples, [(page.start - NOISE_SPAN, page.start) for page in pages])
    return 10 * math.log10((with_tones - noise) / noise)


def check_snrs(recording, shape, pages, work, power_db=None):
    """Measures the SNR of every stated SNR whose expected value (the stated
    one plus the tones' mean power under their fading, `power_db` by stated
    SNR) it can check; fails on a gap over the limit."""
    samples = radio.decoded_samples(recording, work)
    measured = {}
    for snr in sorted({page.send.condition for page in pages}):
        expected = snr + (power_db or {}).get(snr, 0.0)
        if expected < SNR_CHECK_FLOOR_DB:
            continue
        measured[snr] = measured_snr_db(samples, shape, [page for page in pages if page.send.condition == snr])
        if abs(measured[snr] - expected) > SNR_CHECK_LIMIT_DB:
            raise RuntimeError(f"{recording}: SNR expected {expected:.2f} dB (stated {snr} dB), "
                               f"measured {measured[snr]:.2f} dB")
    return measured


def sweep_recording(scanner, shape, sends, tone_sets, noise_kind, seed, work, name):
    """Sends the pages in noise at NOISE_DBFS, scans them with each detector and scores the scans."""
    pieces, pages = lay_out(shape, sends)
    raw = os.path.join(work, name + "-tones.f32")
    samples = signals.write_track(pieces, raw)
    tones = radio.raw_to_wav(raw, os.path.join(work, name + "-tones.wav"), band_limited=False)
    os.remove(raw)
    noise = radio.noise_at(noise_kind, seed, samples, NOISE_DBFS, work)
    recording = radio.mix_to_recording([(tones, 1.0), noise], os.path.join(work, name + ".wav"))
    for path in (tones, noise[0]):
        os.remove(path)
    cfg = os.path.join(work, name + ".cfg")
    with open(cfg, "w") as out:
        out.write(tones_cfg(tone_sets))
    scans = {}
    for detector, scanned in scanner.scan(cfg, recording, LAYOUTS[shape.name].rearm_seconds).items():
        scored = score(pages, scanned.detections)
        scans[detector] = Scored(scored.found, scored.strays, scanned.audio_seconds, scanned.took_seconds)
    return SweepRun(pages, scans), recording


def found_text(run):
    return ", ".join(f"{detector} {len(scored.found)}" for detector, scored in run.scans.items())


def strays_text(run):
    return ", ".join(f"{detector} {len(scored.strays)}" for detector, scored in run.scans.items())


def snr_sweep(plan, scanner, work, started):
    """{(page kind, noise kind): SweepRun}"""
    runs = {}
    for shape, tone_sets in ((STANDARD, STANDARD_SETS[:plan.pairs]), (SHORT, SHORT_SETS[:plan.pairs])):
        sends = [Send(snr, phase, tone_set.a_hz, tone_set.b_hz, tone_amplitude(snr), (tone_set.section,))
                 for snr in plan.snrs for tone_set in tone_sets for phase in range(PHASES)]
        for noise_kind in radio.NOISE_KINDS:
            seed = len(runs) + 1
            name = f"snr-{shape.name}-{noise_kind}"
            run, recording = sweep_recording(scanner, shape, sends, tone_sets, noise_kind, seed, work, name)
            run.measured_snr_db = check_snrs(recording, shape, run.pages, work)
            runs[shape.name, noise_kind] = run
            log(started, f"{name}: of {len(run.pages)} pages found {found_text(run)}; stray {strays_text(run)}")
    return runs


def fading_sweep(plan, scanner, work, started):
    """{fading name: SweepRun}: standard pages in band-limited noise, one
    recording per fading, each page's envelope drawn from the fading's PRNG."""
    tone_sets = STANDARD_SETS[:plan.fading_pairs]
    runs = {}
    for kind in plan.fadings:
        place = fading.FADINGS.index(kind)  # the same audio for a fading in any plan
        prng = random.Random(FADING_ENVELOPE_SEED + place)
        sends = [Send(snr, phase, tone_set.a_hz, tone_set.b_hz, tone_amplitude(snr), (tone_set.section,),
                      fading.envelope(kind, prng))
                 for snr in plan.fading_snrs for tone_set in tone_sets for phase in range(PHASES)]
        name = f"fading-{kind.name}"
        run, recording = sweep_recording(scanner, STANDARD, sends, tone_sets, FADING_NOISE,
                                         FADING_NOISE_SEED + place, work, name)
        first = run.pages[0]
        spans = [(begin - first.start, end - first.start) for begin, end in tone_spans(STANDARD, first)]
        run.power_db = {snr: fading.mean_power_db([send.envelope for send in sends if send.condition == snr], spans)
                        for snr in plan.fading_snrs}
        run.measured_snr_db = check_snrs(recording, STANDARD, run.pages, work, run.power_db)
        runs[kind.name] = run
        log(started, f"{name}: of {len(run.pages)} pages found {found_text(run)}; stray {strays_text(run)}")
    return runs


def tolerance_sets(base):
    return tuple(two_tone(f"{base.section}_tol{round(tolerance * 100)}", f"{base.description} tolerance {tolerance}",
                          base.a_hz, base.b_hz, STANDARD, tone_tolerance=tolerance) for tolerance in TOLERANCES)


def tolerance_sweep(plan, scanner, work, started):
    """(SweepRun, {base section: its tolerance sets}): every page carries the
    frequency error (%) as its condition; each is heard by its tone set's
    three tolerance variants."""
    variants = {base.section: tolerance_sets(base) for base in plan.tolerance_sets}
    sends = [Send(error, phase, base.a_hz * (1 + error / 100), base.b_hz * (1 + error / 100),
                  tone_amplitude(TOLERANCE_SNR_DB), tuple(tone_set.section for tone_set in variants[base.section]))
             for error in plan.errors for base in plan.tolerance_sets for phase in range(PHASES)]
    every_variant = [tone_set for sets in variants.values() for tone_set in sets]
    run, _ = sweep_recording(scanner, STANDARD, sends, every_variant, "band", 50, work, "tolerance")
    log(started, f"tolerance: of {len(run.pages) * len(TOLERANCES)} findings {found_text(run)}; "
                 f"stray {strays_text(run)}")
    return run, variants


def false_pages(seconds, kinds, scanner, work, started):
    """({kind: {detector: ScanRun}}, {kind: its sounds}) for `seconds` of
    each kind of audio without pages, scanned against every tone set."""
    cfg = os.path.join(work, "every-set.cfg")
    with open(cfg, "w") as out:
        out.write(tones_cfg(EVERY_SET))
    runs, sounds = {}, {}
    for kind in kinds:
        seed = 60 + no_pages.KINDS.index(kind)  # the same audio whichever kinds run
        name = "no-pages-" + kind.replace(" ", "-")
        raw = os.path.join(work, name + ".f32")
        samples, sounds[kind] = no_pages.write_kind(kind, seconds, seed, raw, work)
        signal = radio.signal_at(raw, HISS_DBFS + NO_PAGE_SNR_DB, work, name + "-signal")
        os.remove(raw)
        hiss = radio.noise_at("band", seed + 100, samples, HISS_DBFS, work)
        recording = radio.mix_to_recording([signal, hiss], os.path.join(work, name + ".wav"))
        for path in (signal[0], hiss[0]):
            os.remove(path)
        runs[kind] = scanner.scan(cfg, recording, NO_PAGE_REARM_SECONDS)
        counts = ", ".join(f"{detector} {len(run.detections)}" for detector, run in runs[kind].items())
        log(started, f"{name}: pages found in {next(iter(runs[kind].values())).audio_seconds:.0f} s: {counts}")
    return runs, sounds


def word_list(text, allowed, what):
    words = tuple(word.strip() for word in text.split(",") if word.strip())
    unknown = [word for word in words if word not in allowed]
    if unknown or not words:
        raise argparse.ArgumentTypeError(f"{what}: {', '.join(unknown) or 'none given'}; "
                                         f"choose from {', '.join(allowed)}")
    return words


def positive_hours(text):
    hours = float(text)
    if not hours > 0:
        raise argparse.ArgumentTypeError(f"hours must be above 0, not {text}")
    return hours


def parse_arguments():
    parser = argparse.ArgumentParser(description="Detection rate and false pages of korvane scan")
    parser.add_argument("--quick", action="store_true", help="a reduced sweep for trying changes (about a minute)")
    parser.add_argument("--korvane", default=os.path.join(TOP, "build", "korvane"), help="the korvane binary")
    parser.add_argument("--detectors", default=",".join(DETECTORS),
                        type=lambda text: word_list(text, DETECTORS, "unknown detector"),
                        help="the detectors to compare, comma-separated (default: %(default)s)")
    parser.add_argument("--hours-of-no-pages", type=positive_hours,
                        help="hours of each kind of audio without pages (default 0.5, or 1 min with --quick)")
    parser.add_argument("--no-page-kinds", default=",".join(no_pages.KINDS),
                        type=lambda text: word_list(text, no_pages.KINDS, "unknown kind of audio"),
                        help="the kinds of audio without pages, comma-separated (default: %(default)s)")
    parser.add_argument("--out", help="folder for accuracy.md and accuracy.png "
                        "(default bench/results, or a temporary folder with --quick)")
    parser.add_argument("--keep", help="keep the generated recordings and tone files in this folder")
    return parser.parse_args()


def output_folder(arguments):
    if arguments.out:
        return arguments.out
    if arguments.quick:
        return os.path.join(tempfile.gettempdir(), "korvane-accuracy-quick")
    return os.path.join(TOP, "bench", "results")


def run(arguments, work):
    started = time.monotonic()
    plan = QUICK if arguments.quick else FULL
    version = korvane_version(arguments.korvane)
    scanner = scanner_for(arguments.korvane, arguments.detectors)
    hours = arguments.hours_of_no_pages
    no_page_seconds = plan.no_page_seconds if hours is None else hours * 3600
    snr_runs = snr_sweep(plan, scanner, work, started)
    fading_runs = fading_sweep(plan, scanner, work, started)
    no_page_runs, no_page_sounds = false_pages(no_page_seconds, arguments.no_page_kinds, scanner, work, started)
    tolerance_run, variants = tolerance_sweep(plan, scanner, work, started)
    results = report.Results(
        command=" ".join(["bench/accuracy/accuracy.py", *sys.argv[1:]]), version=version, quick=arguments.quick,
        detectors=scanner.detectors, snr_runs=snr_runs, fadings=plan.fadings, fading_runs=fading_runs,
        no_page_runs=no_page_runs, no_page_sounds=no_page_sounds, tolerance_run=tolerance_run,
        tolerance_variants=variants,
        snr_sets={STANDARD.name: STANDARD_SETS[:plan.pairs], SHORT.name: SHORT_SETS[:plan.pairs]},
        fading_sets=STANDARD_SETS[:plan.fading_pairs], every_set=EVERY_SET, run_seconds=time.monotonic() - started)
    folder = output_folder(arguments)
    os.makedirs(folder, exist_ok=True)
    for path in report.write(results, folder):
        log(started, f"wrote {path}")


def main():
    arguments = parse_arguments()
    if not os.access(arguments.korvane, os.X_OK):
        sys.exit(f"accuracy: no korvane binary at {arguments.korvane} (build it, or give --korvane)")
    for program in ("sox", "espeak-ng"):
        if shutil.which(program) is None:
            sys.exit(f"accuracy: {program} is missing; scripts/setup run installs it")
    if arguments.keep:
        os.makedirs(arguments.keep, exist_ok=True)
        run(arguments, arguments.keep)
        return
    with tempfile.TemporaryDirectory() as work:
        run(arguments, work)


if __name__ == "__main__":
    main()
