"""accuracy.md (the tables) and accuracy.png (detection rate against SNR)
from the results of accuracy.py."""

import datetime
import math
import os
import sys
from dataclasses import dataclass

import fading
import no_pages
import pages
import radio
import signals
from levels import (FADING_ENVELOPE_SEED, FADING_NOISE_SEED, HISS_DBFS, NO_PAGE_REARM_SECONDS, NO_PAGE_SNR_DB,
                    NOISE_DBFS, SNR_CHECK_FLOOR_DB, SNR_CHECK_LIMIT_DB, TOLERANCE_SNR_DB, TOLERANCES)
from tone_sets import SHORT, STANDARD, tones_cfg

PAGE_KINDS = (STANDARD.name, SHORT.name)
HZ_PER_BIN = signals.RATE / signals.BLOCK
PAGE_KIND_TEXT = {STANDARD.name: "standard (1 s + 3 s)", SHORT.name: "short (0.5 s + 0.3 s gap + 0.5 s)"}
PAGE_KIND_SHORT = {STANDARD.name: "1 s + 3 s", SHORT.name: "short"}
NOISE_TEXT = {"white": "white noise", "band": "300-3000 Hz noise"}
NOISE_SHORT = {"white": "white", "band": "300-3000 Hz"}
PLOT_MARKERS = {STANDARD.name: "o", SHORT.name: "s"}
PLOT_DASHES = ("-", "--")  # for the detectors in their order: solid, dashed
NO_PAGE_TEXT = {
    "speech": "dispatch sentences by espeak-ng: 8 English voices x 11 variants, 135-195 words/min, pitch 25-75",
    "music": "melodies on major and minor scales (G3 to C7), sine or with 2 harmonics, a third of them over "
             "held triads; notes 0.1 to 2.4 s",
    "warbles": "two tones alternating 4 to 12 times a second (half of them a tone set's own A and B), hi-lo "
               "sirens 0.3 to 0.8 s a tone, yelp and wail glides",
    "DTMF": "strings of 3 to 12 digits, 0.05 to 2 s a digit (1 in 20 held over 0.5 s), twist -2 to +4 dB",
    "near tones": "the tone sets' pages with A, B or both 3 to 5 % off, and the long tone 3 to 5 % off; "
                  "none of them another tone set's page",
}


@dataclass
class Results:
    command: str
    version: str
    quick: bool
    detectors: tuple
    snr_runs: dict  # (page kind, noise kind) -> accuracy.SweepRun
    fadings: tuple  # fading.Fading, in the order swept
    fading_runs: dict  # fading name -> accuracy.SweepRun
    no_page_runs: dict  # kind -> {detector: scan.ScanRun}
    no_page_sounds: dict  # kind -> the no_pages.Sound list of its recording
    tolerance_run: object  # accuracy.SweepRun
    tolerance_variants: dict  # base section -> its tone sets, one per tolerance
    snr_sets: dict  # page kind -> tone sets
    fading_sets: tuple
    every_set: tuple
    run_seconds: float


def section_share(run, detector, condition, section):
    """(found, sent): the run's pages with the condition that the section is
    meant to find, and how many of them the detector found by it."""
    found = run.scans[detector].found
    chosen = [i for i, page in enumerate(run.pages) if page.send.condition == condition and
              section in page.send.listeners]
    return sum(1 for i in chosen if (i, section) in found), len(chosen)


def page_share(run, detector, condition=None, phase=None):
    """(found, sent) by the detector of the run's pages with the condition and phase (None: any)."""
    found = run.scans[detector].found
    chosen = [i for i, page in enumerate(run.pages) if condition in (None, page.send.condition) and
              phase in (None, page.send.phase)]
    return sum(1 for i in chosen if any((i, section) in found for section in run.pages[i].send.listeners)), len(chosen)


def percent(share):
    found, sent = share
    return f"{100 * found / sent:.0f} % ({found}/{sent})"


def conditions(run):
    return sorted({page.send.condition for page in run.pages})


def snr_rates(run, detector):
    """{SNR: share of the pages the detector found}"""
    rates = {}
    for snr in conditions(run):
        found, sent = page_share(run, detector, snr)
        rates[snr] = found / sent
    return rates


def half_point_db(rates):
    """SNR at which the rate falls through 50 %, by straight lines between the
    stated SNRs (highest first); None if it never does."""
    points = sorted(rates.items(), reverse=True)
    for (high_db, high_rate), (low_db, low_rate) in zip(points, points[1:]):
        if high_rate >= 0.5 > low_rate:
            return low_db + (high_db - low_db) * (0.5 - low_rate) / (high_rate - low_rate)
    return None


def minutes_text(seconds):
    return f"{int(seconds // 60)} min {seconds % 60:.0f} s"


def audio_text(seconds):
    return f"{seconds / 60:.1f} min" if seconds < 3600 else f"{seconds / 3600:.2f} h"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    return lines + ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]


def sweep_runs(results):
    return [*results.snr_runs.values(), *results.fading_runs.values(), results.tolerance_run]


def scan_totals(results):
    """(seconds of audio, {detector: seconds its scans took}) over every recording."""
    audio = 0.0
    took = {detector: 0.0 for detector in results.detectors}
    for scans in [run.scans for run in sweep_runs(results)] + list(results.no_page_runs.values()):
        audio += next(iter(scans.values())).audio_seconds
        for detector, scanned in scans.items():
            took[detector] += scanned.took_seconds
    return audio, took


def heading(results):
    audio, took = scan_totals(results)
    recordings = len(sweep_runs(results)) + len(results.no_page_runs)
    rearm_text = ", ".join(f"{layout.rearm_seconds:g} s for {kind} pages "
                           f"{layout.segment_blocks * signals.BLOCK / signals.RATE:.2f} s apart"
                           for kind, layout in pages.LAYOUTS.items())
    lines = ["# Detection accuracy of `korvane scan`: " + " and ".join(results.detectors) + " detector"
             + ("s" if len(results.detectors) > 1 else ""), ""]
    if results.quick:
        lines += ["**Reduced sweep (--quick): for trying changes, not for quoting.**", ""]
    return lines + [
        f"- command: `{results.command}`",
        f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"- korvane: {results.version}",
        f"- run time: {minutes_text(results.run_seconds)} on {os.cpu_count()} cores (making the audio, "
        f"{recordings} recordings each scanned by {len(results.detectors)} detector(s), this report)",
        f"- the {recordings} recordings hold {audio / 3600:.2f} h of audio; scanning all of them took "
        + ", ".join(f"{seconds:.1f} s ({detector})" for detector, seconds in took.items()),
        "",
        "Every recording is 11025 Hz mono, 16 bit, made by `bench/accuracy/` with fixed seeds the way",
        "`tests/recordings/make_recordings.py` makes the corpus (Gaussian hiss from Python's PRNG, sox's",
        "`sinc 300-3000` for the receiver's band, levels from sox's stats), and scanned once by each detector",
        "with `korvane scan --detector NAME --threshold 1 --rearm R` (the scan re-arms a found tone set after",
        "R seconds of audio; it does not read ignore_after). Both detectors hear exactly the same files.",
        "R is shorter than the spacing of the pages (" + rearm_text + "), so",
        "that finding one page never hides the next. A page counts as found when its own tone set is",
        f"reported between its start and {pages.LATE_SECONDS:g} s after its end; any other report is listed as stray.",
        "",
    ]


def snr_keys(results):
    return [(kind, noise) for kind in PAGE_KINDS for noise in radio.NOISE_KINDS if (kind, noise) in results.snr_runs]


def column_name(key):
    return f"{PAGE_KIND_TEXT[key[0]]}, {NOISE_TEXT[key[1]]}"


def short_name(key):
    return f"{PAGE_KIND_SHORT[key[0]]} in {NOISE_SHORT[key[1]]}"


def detector_columns(results, keys):
    """[(key, detector)]: a column per detector for each key, side by side."""
    return [(key, detector) for key in keys for detector in results.detectors]


def sets_text(tone_sets):
    return ", ".join(f"{s.description} {s.a_hz}/{s.b_hz} Hz" for s in tone_sets)


def snr_section(results):
    keys = snr_keys(results)
    columns = detector_columns(results, keys)
    runs = results.snr_runs
    snrs = sorted(conditions(runs[keys[0]]), reverse=True)
    every_sets = "; ".join(f"{kind}: {sets_text(sets)}" for kind, sets in results.snr_sets.items())
    lines = [
        "## 1. Detection rate against SNR",
        "",
        "SNR is the RMS of the sine tones against the RMS of the noise over the noise's whole band: 0 to",
        "5512 Hz for white noise; band-limited noise (white noise through `sinc 300-3000`) has all its RMS",
        "inside 300-3000 Hz, so at the same SNR it puts 3.1 dB more power per Hz there than white noise.",
        f"The noise is at {NOISE_DBFS:.0f} dBFS RMS, the tones on it at the stated SNR. Each page is sent at",
        f"each of the {pages.PHASES} block phases (its start moved by k/8 of a 2048-sample block, k = 0..7)",
        f"by each tone set ({every_sets}), so each cell counts {len(runs[keys[0]].pages) // len(snrs)} pages,",
        "each over its own stretch of noise. A column per detector: \"1 s + 3 s\" are standard pages,",
        "\"short\" the short ones.",
        "",
    ]
    header = ["SNR (dB)"] + [f"{short_name(key)}: {detector}" for key, detector in columns]
    rows = [[f"{snr:+d}"] + [percent(page_share(runs[key], detector, snr)) for key, detector in columns]
            for snr in snrs]
    lines += table(header, rows)
    lines += ["", "Where half of the pages are still found (straight lines between the stated SNRs):", ""]
    for key in keys:
        halves = []
        for detector in results.detectors:
            half = half_point_db(snr_rates(runs[key], detector))
            halves.append(f"{detector} " + ("never below 50 % here" if half is None else f"{half:+.1f} dB"))
        lines.append(f"- {column_name(key)}: " + ", ".join(halves))
    lines += ["", "By block phase, over all the SNRs above:", ""]
    rows = [[str(phase)] + [percent(page_share(runs[key], detector, phase=phase)) for key, detector in columns]
            for phase in range(pages.PHASES)]
    lines += table(["phase k"] + [f"{short_name(key)}: {detector}" for key, detector in columns], rows)
    lines += [
        "",
        "Check of the generator: the SNR as written, measured in each recording (the power while the",
        "tones sound, less the power of the noise alone in the second before each page, against that",
        f"noise power) for every stated SNR from {SNR_CHECK_FLOOR_DB:+.0f} dB up (lower, the measurement is too "
        f"uncertain); a gap over {SNR_CHECK_LIMIT_DB} dB",
        "stops the benchmark.",
        "",
    ]
    for key in keys:
        lines.append(f"- {column_name(key)}: {largest_gap_text(runs[key])}")
    named = [(f"{column_name(key)}", runs[key]) for key in keys]
    return lines + ["", *strays_lines(results, named), ""]


def largest_gap_text(run):
    def expected(stated):
        return stated + run.power_db.get(stated, 0.0)
    stated, measured = max(run.measured_snr_db.items(), key=lambda item: abs(item[1] - expected(item[0])))
    return (f"largest gap {measured - expected(stated):+.2f} dB (stated {stated:+d} dB, expected "
            f"{expected(stated):+.2f} dB, measured {measured:+.2f} dB)")


def strays_lines(results, named_runs):
    named_runs = list(named_runs)
    lines = [f"- stray in {name}, {detector} detector: {detection.section} ({detection.description}) at "
             f"{detection.seconds:.3f} s"
             for detector in results.detectors for name, run in named_runs
             for detection in run.scans[detector].strays]
    return lines or ["No stray reports by any detector: every report was a sent page found by its own tone set."]


def fading_section(results):
    runs = results.fading_runs
    first = runs[results.fadings[0].name]
    snrs = sorted(conditions(first), reverse=True)
    lines = [
        "## 2. Fading",
        "",
        f"Standard pages (1 s + 3 s) by {sets_text(results.fading_sets)}, at the {pages.PHASES} block phases, in",
        f"300-3000 Hz noise at {NOISE_DBFS:.0f} dBFS RMS, whose tones' amplitude is multiplied by an envelope",
        "from the start of tone A to the end of tone B while the noise stays steady (`bench/accuracy/fading.py`):",
        "",
        "- periodic: the level glides between 0 dB and the depth and back, a raised cosine in dB",
        "  (level = -depth x (1 - cos(2 pi rate t + phase)) / 2), the phase drawn per page;",
        f"- Rayleigh: Clarke's flat-fading model of a moving receiver, the magnitude of the sum of {fading.PATHS}",
        "  equal paths, each at the Doppler shift times the cosine of its arrival angle, angles and phases",
        f"  drawn per page, divided by sqrt({fading.PATHS}) so that its mean power is the unfaded one; computed",
        f"  every {fading.CONTROL_STEP} samples and joined by straight lines.",
        "",
        f"Each fading has a recording of its own: the envelopes from `random.Random({FADING_ENVELOPE_SEED} + n)` and "
        f"the noise from seed {FADING_NOISE_SEED} + n, n being the fading's place in",
        "`fading.FADINGS` (the rows' order in a full run, 0 = steady). The SNR is that of the",
        "unfaded tones (as in section 1); \"mean level\" is the tones' mean power under the fading against",
        f"unfaded, over the pages of the recording. Each cell counts {len(first.pages) // len(snrs)} pages.",
        "",
    ]
    header = ["fading", "mean level"] + [f"{snr:+d} dB: {detector}" for snr in snrs for detector in results.detectors]
    rows = []
    for kind in results.fadings:
        run = runs[kind.name]
        mean_db = 10 * math.log10(sum(10 ** (db / 10) for db in run.power_db.values()) / len(run.power_db))
        rows.append([kind.text(), f"{mean_db:+.1f} dB"] +
                    [percent(page_share(run, detector, snr)) for snr in snrs for detector in results.detectors])
    lines += table(header, rows)
    lines += [
        "",
        "Check of the generator, as in section 1, against the stated SNR plus the mean level of the pages",
        f"at that SNR, where that is {SNR_CHECK_FLOOR_DB:+.0f} dB or more:",
        "",
    ]
    lines += [f"- {kind.text()}: {largest_gap_text(runs[kind.name])}" for kind in results.fadings]
    return lines + ["", *strays_lines(results, [(kind.text(), runs[kind.name]) for kind in results.fadings]), ""]


def no_page_section(results):
    lines = [
        "## 3. False pages per hour",
        "",
        f"Audio without pages, each kind at {NO_PAGE_SNR_DB:+.0f} dB (its RMS in 300-3000 Hz, pauses included)",
        f"over hiss at {HISS_DBFS:.0f} dBFS RMS, through the receiver's band, scanned against all the tone sets",
        f"below (`--rearm {NO_PAGE_REARM_SECONDS:g}`, so that every false page counts). Expected: none.",
        "",
        *[f"- {kind}: {NO_PAGE_TEXT[kind]}" for kind in results.no_page_runs],
        "",
    ]
    header = ["kind", "audio"]
    for detector in results.detectors:
        header += [f"{detector}: pages found", f"{detector}: per hour", f"{detector}: found as"]
    rows = []
    for kind, scans in results.no_page_runs.items():
        audio_seconds = next(iter(scans.values())).audio_seconds
        row = [kind, audio_text(audio_seconds)]
        for detector in results.detectors:
            detections = scans[detector].detections
            hits = {}
            for detection in detections:
                hits[detection.description] = hits.get(detection.description, 0) + 1
            found_as = ", ".join(f"{name} x{count}" for name, count in sorted(hits.items())) or "-"
            row += [len(detections), f"{len(detections) * 3600 / audio_seconds:.1f}", found_as]
        rows.append(row)
    lines += table(header, rows)
    hours = min(next(iter(scans.values())).audio_seconds for scans in results.no_page_runs.values()) / 3600
    lines += ["", f"No false page in {hours:.2f} h of a kind bounds its rate below {3 / hours:.2f} an hour "
              "(95 % confidence, Poisson).", "", *false_page_lines(results), ""]
    return lines + ["The tone sets (tones.cfg):", "", "```ini", *tones_cfg(results.every_set).splitlines(),
                    "```", ""]


def false_page_lines(results):
    """Per detector, one line per false page: when, which tone set, and the sound it came from."""
    lines = []
    for detector in results.detectors:
        found = []
        for kind, scans in results.no_page_runs.items():
            for detection in scans[detector].detections:
                sound = no_pages.sound_at(results.no_page_sounds[kind], detection.seconds)
                source = f"{sound.label} ({sound.start:.1f} to {sound.end:.1f} s)" if sound else "no sound before it"
                found.append(f"- {kind}, at {detection.seconds:.1f} s: {detection.description} "
                             f"({detection.section}), from the {source}")
        lines += [f"The {detector} detector's false pages, each with the sound it came from:", ""]
        lines += (found or ["None."]) + [""]
    return lines + ["(`--keep DIR` keeps the recordings, to listen to them.)"]


def tolerance_section(results):
    run = results.tolerance_run
    lines = [
        "## 4. Frequency error against tone_tolerance",
        "",
        "Standard pages whose two tones are both sent off by the error (as a transmitter or sound card",
        f"off frequency would), at {TOLERANCE_SNR_DB:+.0f} dB SNR in 300-3000 Hz noise, at the {pages.PHASES} block "
        "phases; each page is heard by three tone sets with its nominal tones and tone_tolerance "
        + ", ".join(f"{tolerance}" for tolerance in TOLERANCES) + ". The standard detector names a block's",
        f"frequency by its loudest FFT bin ({HZ_PER_BIN:.2f} Hz apart), so a tolerance's edge moves by up to half a "
        "bin: " + ", ".join(f"{100 * HZ_PER_BIN / 2 / hz:.2f} % at {hz:g} Hz" for hz in sorted(
            {hz for sets in results.tolerance_variants.values() for tone_set in sets for hz in tone_set.tones_hz}))
        + ".",
        "",
    ]
    for variants in results.tolerance_variants.values():
        base = variants[0]
        lines += [f"{base.description.split(' tolerance')[0]} ({base.a_hz}/{base.b_hz} Hz), pages found by each "
                  "tone_tolerance and detector:", ""]
        header = ["error (%)"] + [f"{tone_set.tone_tolerance}: {detector}" for tone_set in variants
                                  for detector in results.detectors]
        rows = [[f"{error:+.1f}"] + [percent(section_share(run, detector, error, tone_set.section))
                                     for tone_set in variants for detector in results.detectors]
                for error in sorted(conditions(run))]
        lines += table(header, rows) + [""]
    lines += ["Errors at which every page was found:", ""]
    for tone_set in [tone_set for sets in results.tolerance_variants.values() for tone_set in sets]:
        for detector in results.detectors:
            full = [error for error in conditions(run) if _all_found(run, detector, error, tone_set.section)]
            lines.append(f"- {tone_set.description}, {detector}: " + (", ".join(f"{e:+.1f}" for e in full) or "none")
                         + " %")
    return lines + ["", *strays_lines(results, [("the frequency-error sweep", run)]), ""]


def _all_found(run, detector, condition, section):
    found, sent = section_share(run, detector, condition, section)
    return found == sent


def write_plot(results, path):
    """Writes the plot; False if matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plot
    except ImportError:
        return False
    figure, axes = plot.subplots(figsize=(10, 6), dpi=110)
    for colour, key in enumerate(snr_keys(results)):
        for detector, dashes in zip(results.detectors, PLOT_DASHES):
            rates = snr_rates(results.snr_runs[key], detector)
            axes.plot(list(rates), [100 * rate for rate in rates.values()],
                      label=f"{column_name(key)}, {detector} detector", color=f"C{colour}",
                      marker=PLOT_MARKERS[key[0]], linestyle=dashes, markerfacecolor="none")
    pages_a_point = len(next(iter(results.snr_runs.values())).pages) // len(rates)
    axes.set_xlabel("SNR (dB): tone RMS against noise RMS over the noise's band")
    axes.set_ylabel("pages found (%)")
    axes.set_ylim(-3, 103)
    axes.grid(True, alpha=0.4)
    axes.legend(loc="lower right", fontsize=8)
    axes.set_title(f"korvane scan: pages found against SNR ({pages_a_point} pages a point), "
                   + " (solid) and ".join(results.detectors) + (" (dashed)" if len(results.detectors) > 1 else "")
                   + f" detector\n{results.version}", fontsize=10)
    figure.tight_layout()
    figure.savefig(path)
    plot.close(figure)
    return True


def write(results, folder):
    """Writes accuracy.md and, with matplotlib, accuracy.png; returns their paths."""
    plot_path = os.path.join(folder, "accuracy.png")
    written = []
    if write_plot(results, plot_path):
        written.append(plot_path)
        plot_lines = ["![Detection rate against SNR](accuracy.png)", ""]
    else:
        print("accuracy: python3-matplotlib is missing (apt-get install python3-matplotlib): no plot, "
              "the Markdown is written without it", file=sys.stderr)
        plot_lines = ["No plot: python3-matplotlib was not installed.", ""]
    lines = (heading(results) + snr_section(results) + plot_lines + fading_section(results) + no_page_section(results)
             + tolerance_section(results))
    markdown = os.path.join(folder, "accuracy.md")
    with open(markdown, "w") as out:
        out.write("\n".join(lines).rstrip() + "\n")
    return [markdown] + written
