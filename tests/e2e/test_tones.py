"""`korvane tones` on a recording that went through a radio-like chain
(band-pass 300 to 3000 Hz, hiss, pages at different levels, 22050 Hz FLAC):
every page is listed with its tones, a repeated page gets no second
section, warbles and DTMF make no page, cut pages are incomplete; and the
printed sections, used as they stand as the tone file of `korvane scan`,
find the same pages in the same recording. Both commands close each file
with a summary line on standard error, after that file's lines."""

import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BINARY, DEADLINE_SECONDS
from korvane_support.audio import sox

RATE = 11025

# (start s, parts, volume, what korvane tones should say). A part is
# (seconds, hz), (seconds, None) for a pause, or (seconds, (hz, hz)) for
# two tones at once. Between pages only the hiss is heard.
EVENTS = [
    (3.0, [(1.0, 853.2), (3.0, 1472.9)], 0.5, ("two-tone", [853.2, 1472.9], "Tone1")),
    (10.0, [(6.0, 1200.0)], 0.2, ("long-tone", [1200.0], "Longtone1")),
    (19.0, [(0.6, 600.0), (0.5, None), (0.8, 2000.0)], 0.9, ("two-tone", [600.0, 2000.0], "Tone2")),
    (24.0, [(1.5, (697.0, 1209.0))], 0.5, None),
    (28.0, [(0.25, 700.0), (0.25, 1000.0)] * 6, 0.5, None),
    (36.0, [(1.0, 853.2), (3.0, 1472.9)], 0.25, ("two-tone", [853.2, 1472.9], "Tone1")),
    (43.0, [(1.0, 349.0), (3.0, 716.1)], 0.6, ("two-tone", [349.0, 716.1], "Tone3")),
    (50.0, [(1.0, 1092.4)], 0.5, ("incomplete", [1092.4], "(no tone B)")),
    (55.0, [(1.0, 2205.0), (1.2, 2600.0)], 0.5, ("incomplete", [2205.0, 2600.0], "(cut by the end of the recording)")),
]
LENGTH_SECONDS = 57.2

LINE = re.compile(r"^(?P<file>\S+)  (?P<start>\d+\.\d) s  (?P<kind>two-tone|long-tone|incomplete)  (?P<tones>.*?)"
                  r"  (?:-> (?P<section>\S+)|(?P<why>\(.*\)))$")
HERTZ = re.compile(r"(\d+\.\d) Hz")
# The time a file took is a measurement: only its form is checked.
TOOK = re.compile(r" \(took \d+\.\d\d s\)$", re.MULTILINE)


def times_left_open(text):
    """`text` with the time of each summary line shown as "…" where it has the right form."""
    return TOOK.sub(" (took … s)", text)


def summary(command, name, found):
    """A summary line as times_left_open shows it; `found` is "2 pages in 7.6 s" or the like."""
    return f"korvane {command}: {name}: {found} of audio (took … s)\n"


def part_wav(folder, name, seconds, hz, volume):
    path = folder / f"{name}.wav"
    header = ["-n", "-r", RATE, "-c", "1", "-b", "16"]
    if hz is None:
        sox(*header, path, "trim", "0", seconds)
    elif isinstance(hz, tuple):
        low, high = (folder / f"{name}-{i}.wav" for i in (0, 1))
        sox(*header, low, "synth", seconds, "sine", hz[0], "vol", volume / 2)
        sox(*header, high, "synth", seconds, "sine", hz[1], "vol", volume / 2)
        sox("-m", "-v", "1", low, "-v", "1", high, path)
    else:
        sox(*header, path, "synth", seconds, "sine", hz, "vol", volume)
    return path


def radio_recording(folder):
    """The events over hiss, through a receiver's audio band, as FLAC."""
    pieces = []
    at = 0.0
    for number, (start, parts, volume, _) in enumerate(EVENTS):
        pieces.append(part_wav(folder, f"quiet{number}", round(start - at, 4), None, 0))
        for index, (seconds, hz) in enumerate(parts):
            pieces.append(part_wav(folder, f"event{number}-{index}", seconds, hz, volume))
        at = start + sum(seconds for seconds, _ in parts)
    clean = folder / "clean.wav"
    sox(*pieces, clean)
    # -R: the same hiss every run. Through the band-pass it is 9 dB under
    # the quietest tone and 22 dB under the loudest.
    hiss = folder / "hiss.wav"
    sox("-R", "-n", "-r", RATE, "-c", "1", "-b", "16", hiss, "synth", LENGTH_SECONDS, "whitenoise", "vol", "0.25")
    mixed = folder / "mixed.wav"
    sox("-m", "-v", "1", clean, "-v", "1", hiss, mixed, "sinc", "300-3000")
    recording = folder / "channel.flac"
    sox(mixed, "-r", "22050", recording)
    return recording


class Tones(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="korvane-e2e-tones-"))
        cls.recording = radio_recording(cls.folder)
        cls.result = subprocess.run([BINARY, "tones", cls.recording.name], cwd=cls.folder, capture_output=True,
                                    text=True, timeout=DEADLINE_SECONDS)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", str(cls.folder)], check=True)

    def run_korvane(self, *arguments, merged=False):
        """Runs korvane in the recording's folder; with `merged` its standard
        error goes into the same pipe as its standard output."""
        return subprocess.run([BINARY, *arguments], cwd=self.folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merged else subprocess.PIPE, text=True,
                              timeout=DEADLINE_SECONDS)

    def listing_and_sections(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(times_left_open(self.result.stderr),
                         summary("tones", "channel.flac", f"7 pages (2 incomplete) in {LENGTH_SECONDS} s"))
        listing, blank, sections = self.result.stdout.partition("\n\n")
        self.assertEqual(blank, "\n\n", self.result.stdout)
        return listing.splitlines(), sections

    def test_lists_every_page_with_its_tones_and_no_warble_or_dtmf(self):
        lines, _ = self.listing_and_sections()
        expected = [(start, said) for start, _, _, said in EVENTS if said]
        self.assertEqual(len(lines), len(expected), "\n".join(lines))
        for line, (start, (kind, tones, end)) in zip(lines, expected):
            match = LINE.match(line)
            self.assertIsNotNone(match, line)
            self.assertEqual(match["file"], "channel.flac")
            self.assertEqual(match["kind"], kind, line)
            self.assertAlmostEqual(float(match["start"]), start, delta=0.1, msg=line)
            heard = [float(hz) for hz in HERTZ.findall(match["tones"])]
            self.assertEqual(len(heard), len(tones), line)
            for hz, true_hz in zip(heard, tones):
                self.assertLess(abs(hz / true_hz - 1), 0.003, line)
            self.assertEqual(match["section"] or match["why"], end, line)

    def test_the_printed_sections_are_a_tone_file_with_which_scan_finds_the_same_pages(self):
        _, sections = self.listing_and_sections()
        self.assertEqual(re.findall(r"^\[(\w+)\]$", sections, re.MULTILINE), ["Tone1", "Longtone1", "Tone2", "Tone3"])
        self.assertIn("description = Page at 3.0 s in channel.flac\n", sections)
        (self.folder / "found.cfg").write_text(sections)
        scan = self.run_korvane("scan", "--tones", "found.cfg", self.recording.name)
        self.assertEqual(scan.returncode, 0, scan.stderr)
        pages = [(start, parts, said[2]) for start, parts, _, said in EVENTS if said and said[0] != "incomplete"]
        # No warnings of the tone file, only the summary.
        self.assertEqual(times_left_open(scan.stderr),
                         summary("scan", "channel.flac", f"{len(pages)} pages in {LENGTH_SECONDS} s"))
        found = [line.split("\t") for line in scan.stdout.splitlines()]
        self.assertEqual([section for _, section, _ in found], [section for _, _, section in pages], scan.stdout)
        for (seconds, _, description), (start, parts, _) in zip(found, pages):
            end = start + sum(length for length, _ in parts)
            # The match completes with the block that ends the page's last slot.
            self.assertTrue(start < float(seconds) <= end + 0.2, (seconds, start, end))
            self.assertTrue(description.startswith("Page at "), description)

    def test_a_file_that_cannot_be_read_is_reported_and_the_others_listed(self):
        result = self.run_korvane("tones", "missing.flac", self.recording.name)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(times_left_open(result.stderr),
                         "korvane tones: missing.flac: cannot open as audio: No such file or directory\n"
                         + times_left_open(self.result.stderr))
        self.assertEqual(result.stdout, self.result.stdout)

    def test_on_one_pipe_each_files_summary_or_error_follows_its_own_lines(self):
        # Standard output is flushed before every line on standard error.
        sox(self.recording, self.folder / "quiet.flac", "trim", "0", "2.5")  # hiss only
        (self.folder / "again.flac").write_bytes(self.recording.read_bytes())
        files = ["channel.flac", "missing.flac", "quiet.flac", "again.flac"]
        missing = "cannot open as audio: No such file or directory\n"
        listing, _, sections = self.result.stdout.partition("\n\n")
        (self.folder / "found.cfg").write_text(sections)
        detections = self.run_korvane("scan", "--tones", "found.cfg", "channel.flac").stdout.splitlines()

        def tones_lines(name):
            return "".join(f"{line.replace('channel.flac', name, 1)}\n" for line in listing.splitlines())

        def scan_lines(name):
            return "".join(f"{name}\t{line}\n" for line in detections)

        cases = [
            ("tones", [], tones_lines, "7 pages (2 incomplete)", "\n" + sections),
            ("scan", ["--tones", "found.cfg"], scan_lines, "5 pages", ""),
        ]
        for command, options, lines_of, pages, tail in cases:
            with self.subTest(command):
                result = self.run_korvane(command, *options, *files, merged=True)
                self.assertEqual(result.returncode, 2)
                found = f"{pages} in {LENGTH_SECONDS} s"
                expected = (lines_of("channel.flac") + summary(command, "channel.flac", found)
                            + f"korvane {command}: missing.flac: {missing}"
                            + summary(command, "quiet.flac", "no pages in 2.5 s")
                            + lines_of("again.flac") + summary(command, "again.flac", found)
                            + tail)
                self.assertEqual(times_left_open(result.stdout), expected)


if __name__ == "__main__":
    unittest.main()
