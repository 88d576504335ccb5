"""accuracy.md (the tables) and accuracy.png (detection rate against SNR)
from the results of accuracy.py."""

import datetime
import os
import sys
from dataclasses import dataclass

import no_pages
import pages
import radio
import signals
from levels import (HISS_DBFS, NO_PAGE_REARM_SECONDS, NO_PAGE_SNR_DB, NOISE_DBFS, SNR_CHECK_FLOOR_DB,
                    SNR_CHECK_LIMIT_DB, TOLERANCE_SNR_DB, TOLERANCES)
from tone_sets import SHORT, STANDARD, tones_cfg

PAGE_KINDS = (STANDARD.name, SHORT.name)
HZ_PER_BIN = signals.RATE / signals.BLOCK
PAGE_KIND_TEXT = {STANDARD.name: "standard (1 s + 3 s)", SHORT.name: "short (0.5 s + 0.3 s gap + 0.5 s)"}
NOISE_TEXT = {"white": "white noise", "band": "300-3000 Hz noise"}
PLOT_MARKERS = {STANDARD.name: "o", SHORT.name: "s"}
PLOT_DASHES = {"white": "-", "band": "--"}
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
    snr_runs: dict  # (page kind, noise kind) -> accuracy.SweepRun
    no_page_runs: dict  # kind -> scan.ScanRun
    no_page_sounds: dict  # kind -> the no_pages.Sound list of its recording
    tolerance_run: object  # accuracy.SweepRun
    tolerance_variants: dict  # base section -> its tone sets, one per tolerance
    snr_sets: dict  # page kind -> tone sets
    every_set: tuple
    run_seconds: float


def section_share(run, condition, section):
    """(found, sent): the run's pages with the condition that the section is
    meant to find, and how many of them it found."""
    chosen = [i for i, page in enumerate(run.pages) if page.send.condition == condition and
              section in page.send.listeners]
    return sum(1 for i in chosen if (i, section) in run.found), len(chosen)


def page_share(run, condition=None, phase=None):
    """(found, sent) of the run's pages with the condition and phase (None: any)."""
    chosen = [i for i, page in enumerate(run.pages) if condition in (None, page.send.condition) and
              phase in (None, page.send.phase)]
    found = sum(1 for i in chosen if any((i, section) in run.found for section in run.pages[i].send.listeners))
    return found, len(chosen)


def percent(share):
    found, sent = share
    return f"{100 * found / sent:.0f} % ({found}/{sent})"


def conditions(run):
    return sorted({page.send.condition for page in run.pages})


def snr_rates(run):
    """{SNR: share of the pages found}"""
    rates = {}
    for snr in conditions(run):
        found, sent = page_share(run, snr)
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


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    return lines + ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]


def heading(results):
    runs = list(results.snr_runs.values()) + list(results.no_page_runs.values()) + [results.tolerance_run]
    audio = sum(run.audio_seconds for run in runs)
    scanning = sum(run.took_seconds for run in runs)
    rearm_text = ", ".join(f"{layout.rearm_seconds:g} s for {kind} pages "
                           f"{layout.segment_blocks * signals.BLOCK / signals.RATE:.2f} s apart"
                           for kind, layout in pages.LAYOUTS.items())
    lines = ["# Detection accuracy of `korvane scan`", ""]
    if results.quick:
        lines += ["**Reduced sweep (--quick): for trying changes, not for quoting.**", ""]
    return lines + [
        f"- command: `{results.command}`",
        f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"- korvane: {results.version}",
        f"- run time: {minutes_text(results.run_seconds)} on {os.cpu_count()} cores (making the audio, "
        f"{len(runs)} scans, this report); the scans read {audio / 3600:.2f} h of audio in {scanning:.1f} s",
        "",
        "Every recording is 11025 Hz mono, 16 bit, made by `bench/accuracy/` with fixed seeds the way",
        "`tests/recordings/make_recordings.py` makes the corpus (Gaussian hiss from Python's PRNG, sox's",
        "`sinc 300-3000` for the receiver's band, levels from sox's stats), and scanned with `korvane scan",
        "--threshold 1 --rearm R` (the scan re-arms a found tone set after R seconds of audio; it does not",
        "read ignore_after). R is shorter than the spacing of the pages (" + rearm_text + "), so",
        "that finding one page never hides the next. A page counts as found when its own tone set is",
        f"reported between its start and {pages.LATE_SECONDS:g} s after its end; any other report is listed as stray.",
        "",
    ]


def snr_keys(results):
    return [(kind, noise) for kind in PAGE_KINDS for noise in radio.NOISE_KINDS if (kind, noise) in results.snr_runs]


def column_name(key):
    return f"{PAGE_KIND_TEXT[key[0]]}, {NOISE_TEXT[key[1]]}"


def snr_section(results):
    keys = snr_keys(results)
    runs = [results.snr_runs[key] for key in keys]
    snrs = sorted(conditions(runs[0]), reverse=True)
    sets_text = "; ".join(f"{kind}: " + ", ".join(f"{s.description} {s.a_hz}/{s.b_hz} Hz" for s in sets)
                          for kind, sets in results.snr_sets.items())
    lines = [
        "## 1. Detection rate against SNR",
        "",
        "SNR is the RMS of the sine tones against the RMS of the noise over the noise's whole band: 0 to",
        "5512 Hz for white noise; band-limited noise (white noise through `sinc 300-3000`) has all its RMS",
        "inside 300-3000 Hz, so at the same SNR it puts 3.1 dB more power per Hz there than white noise.",
        f"The noise is at {NOISE_DBFS:.0f} dBFS RMS, the tones on it at the stated SNR. Each page is sent at",
        f"each of the {pages.PHASES} block phases (its start moved by k/8 of a 2048-sample block, k = 0..7)",
        f"by each tone set ({sets_text}), so each cell counts {len(runs[0].pages) // len(snrs)} pages, each",
        "over its own stretch of noise.",
        "",
    ]
    rows = [[f"{snr:+d}"] + [percent(page_share(run, snr)) for run in runs] for snr in snrs]
    lines += table(["SNR (dB)"] + [column_name(key) for key in keys], rows)
    lines += ["", "Where half of the pages are still found (straight lines between the stated SNRs):", ""]
    for key, run in zip(keys, runs):
        half = half_point_db(snr_rates(run))
        lines.append(f"- {column_name(key)}: " + ("never below 50 % here" if half is None else f"{half:+.1f} dB"))
    lines += ["", "By block phase, over all the SNRs above:", ""]
    rows = [[str(phase)] + [percent(page_share(run, phase=phase)) for run in runs] for phase in range(pages.PHASES)]
    lines += table(["phase k"] + [column_name(key) for key in keys], rows)
    lines += [
        "",
        "Check of the generator: the SNR as written, measured in each recording (the power while the",
        "tones sound, less the power of the noise alone in the second before each page, against that",
        f"noise power) for every stated SNR from {SNR_CHECK_FLOOR_DB:+.0f} dB up (lower, the measurement is too "
        f"uncertain); a gap over {SNR_CHECK_LIMIT_DB} dB",
        "stops the benchmark.",
        "",
    ]
    for key, run in zip(keys, runs):
        stated, measured = max(run.measured_snr_db.items(), key=lambda item: abs(item[1] - item[0]))
        lines.append(f"- {column_name(key)}: largest gap {measured - stated:+.2f} dB (stated {stated:+d} dB, "
                     f"measured {measured:+.2f} dB)")
    return lines + ["", *strays_lines(zip(map(column_name, keys), runs)), ""]


def strays_lines(named_runs):
    lines = [f"- stray in {name}: {detection.section} ({detection.description}) at {detection.seconds:.3f} s"
             for name, run in named_runs for detection in run.strays]
    return lines or ["No stray reports: every report was a sent page found by its own tone set."]


def no_page_section(results):
    lines = [
        "## 2. False pages per hour",
        "",
        f"Audio without pages, each kind at {NO_PAGE_SNR_DB:+.0f} dB (its RMS in 300-3000 Hz, pauses included)",
        f"over hiss at {HISS_DBFS:.0f} dBFS RMS, through the receiver's band, scanned against all the tone sets",
        f"below (`--rearm {NO_PAGE_REARM_SECONDS:g}`, so that every false page counts). Expected: none.",
        "",
    ]
    rows = []
    for kind, run in results.no_page_runs.items():
        hits = {}
        for detection in run.detections:
            hits[detection.description] = hits.get(detection.description, 0) + 1
        found_by = ", ".join(f"{name} x{count}" for name, count in sorted(hits.items())) or "-"
        rows.append([kind, NO_PAGE_TEXT[kind], f"{run.audio_seconds / 60:.1f} min", len(run.detections),
                     f"{len(run.detections) * 3600 / run.audio_seconds:.1f}", found_by])
    lines += table(["kind", "what", "audio", "pages found", "per hour", "found as"], rows)
    lines += ["", *false_page_lines(results), ""]
    return lines + ["The tone sets (tones.cfg):", "", "```ini", *tones_cfg(results.every_set).splitlines(),
                    "```", ""]


def false_page_lines(results):
    """One line per false page: when, which tone set, and the sound it came from."""
    lines = []
    for kind, run in results.no_page_runs.items():
        for detection in run.detections:
            sound = no_pages.sound_at(results.no_page_sounds[kind], detection.seconds)
            source = f"{sound.label} ({sound.start:.1f} to {sound.end:.1f} s)" if sound else "no sound before it"
            lines.append(f"- {kind}, at {detection.seconds:.1f} s: {detection.description} ({detection.section}), "
                         f"from the {source}")
    if not lines:
        return ["No false pages."]
    return ["The false pages, each with the sound it came from (`--keep DIR` keeps the recordings):", "", *lines]


def tolerance_section(results):
    run = results.tolerance_run
    variants = [tone_set for sets in results.tolerance_variants.values() for tone_set in sets]
    lines = [
        "## 3. Frequency error against tone_tolerance",
        "",
        "Standard pages whose two tones are both sent off by the error (as a transmitter or sound card",
        f"off frequency would), at {TOLERANCE_SNR_DB:+.0f} dB SNR in 300-3000 Hz noise, at the {pages.PHASES} block "
        "phases; each page is heard by three tone sets with its nominal tones and tone_tolerance "
        + ", ".join(f"{tolerance}" for tolerance in TOLERANCES) + ". The detector names a block's frequency by its",
        f"loudest FFT bin ({HZ_PER_BIN:.2f} Hz apart), so a tolerance's edge moves by up to half a bin: "
        + ", ".join(f"{100 * HZ_PER_BIN / 2 / hz:.2f} % at {hz:g} Hz" for hz in sorted(
            {hz for sets in results.tolerance_variants.values() for tone_set in sets for hz in tone_set.tones_hz}))
        + ".",
        "",
    ]
    header = ["error (%)"] + [f"{s.description} ({s.a_hz}/{s.b_hz} Hz)" for s in variants]
    rows = [[f"{error:+.1f}"] + [percent(section_share(run, error, s.section)) for s in variants]
            for error in sorted(conditions(run))]
    lines += table(header, rows)
    lines += ["", "Errors at which every page was found:", ""]
    for tone_set in variants:
        full = [error for error in conditions(run) if _all_found(run, error, tone_set.section)]
        lines.append(f"- {tone_set.description}: " + (", ".join(f"{e:+.1f}" for e in full) or "none") + " %")
    return lines + ["", *strays_lines([("the frequency-error sweep", run)]), ""]


def _all_found(run, condition, section):
    found, sent = section_share(run, condition, section)
    return found == sent


def write_plot(results, path):
    """Writes the plot; False if matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plot
    except ImportError:
        return False
    figure, axes = plot.subplots(figsize=(9, 5.5), dpi=110)
    for key in snr_keys(results):
        rates = snr_rates(results.snr_runs[key])
        # Lines that lie on each other stay told apart by their marker and dash.
        axes.plot(list(rates), [100 * rate for rate in rates.values()], label=column_name(key),
                  marker=PLOT_MARKERS[key[0]], linestyle=PLOT_DASHES[key[1]], markerfacecolor="none")
    pages_a_point = len(next(iter(results.snr_runs.values())).pages) // len(rates)
    axes.set_xlabel("SNR (dB): tone RMS against noise RMS over the noise's band")
    axes.set_ylabel("pages found (%)")
    axes.set_ylim(-3, 103)
    axes.grid(True, alpha=0.4)
    axes.legend(loc="lower right")
    axes.set_title(f"korvane scan: pages found against SNR ({pages_a_point} pages a point)\n{results.version}",
                   fontsize=10)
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
    lines = heading(results) + snr_section(results) + plot_lines + no_page_section(results) + tolerance_section(results)
    markdown = os.path.join(folder, "accuracy.md")
    with open(markdown, "w") as out:
        out.write("\n".join(lines).rstrip() + "\n")
    return [markdown] + written
