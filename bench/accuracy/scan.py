"""Runs `korvane scan` over one recording with one detector and reads its
page lines."""

import re
import subprocess
from dataclasses import dataclass

DETECTORS = ("standard", "sensitive")  # what `korvane scan --detector` takes; standard is the default


@dataclass(frozen=True)
class Detection:
    seconds: float  # end of the block that found the page, from the file's start
    section: str
    description: str


@dataclass(frozen=True)
class ScanRun:
    detections: list
    audio_seconds: float
    took_seconds: float


SUMMARY = re.compile(r"in (?:(\d+) h )?(?:(\d+) min )?([\d.]+) s of audio \(took ([\d.]+) s\)")


def _summary_seconds(stderr):
    match = SUMMARY.search(stderr)
    if not match:
        raise RuntimeError(f"korvane scan printed no summary: {stderr}")
    hours, minutes, seconds, took = match.groups()
    return int(hours or 0) * 3600 + int(minutes or 0) * 60 + float(seconds), float(took)


def _detection(line):
    seconds, section, description = line.split("\t", 2)
    return Detection(float(seconds), section, description)


def has_detector_option(korvane):
    """Whether this korvane's scan takes --detector (older builds have one detector only)."""
    help_text = subprocess.run([korvane, "scan", "--help"], capture_output=True, text=True, check=True).stdout
    return "--detector" in help_text


def run_scan(korvane, tones_cfg, recording, rearm_seconds, detector_options=()):
    """The pages `korvane scan` finds in the recording; fails on any error it reports."""
    command = [korvane, "scan", *detector_options, "--tones", tones_cfg, "--threshold", "1", "--rearm",
               str(rearm_seconds), recording]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr}")
    audio_seconds, took = _summary_seconds(result.stderr)
    return ScanRun([_detection(line) for line in result.stdout.splitlines() if line], audio_seconds, took)


@dataclass(frozen=True)
class Scanner:
    """Scans one recording with each detector in turn, so that they are
    compared on the same audio."""

    korvane: str
    detectors: tuple
    by_name: bool  # pass --detector; False for a korvane without the option, which has the standard one only

    def scan(self, tones_cfg, recording, rearm_seconds):
        """{detector: ScanRun}"""
        return {detector: run_scan(self.korvane, tones_cfg, recording, rearm_seconds,
                                   ["--detector", detector] if self.by_name else [])
                for detector in self.detectors}


def scanner_for(korvane, detectors):
    """A Scanner for the detectors asked for; fails when this korvane cannot
    choose a detector and more than the standard one is asked for."""
    by_name = has_detector_option(korvane)
    if not by_name and tuple(detectors) != ("standard",):
        raise SystemExit(f"accuracy: {korvane} has no `scan --detector` option, so it has the standard detector "
                         "only; give --detectors standard")
    return Scanner(korvane, tuple(detectors), by_name)


def korvane_version(korvane):
    return subprocess.run([korvane, "--version"], capture_output=True, text=True, check=True).stdout.splitlines()[0]
