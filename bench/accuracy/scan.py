"""Runs `korvane scan` over one recording and reads its page lines."""

import re
import subprocess
from dataclasses import dataclass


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


def run_scan(korvane, tones_cfg, recording, rearm_seconds):
    """The pages `korvane scan` finds in the recording; fails on any error it reports."""
    command = [korvane, "scan", "--tones", tones_cfg, "--threshold", "1", "--rearm", str(rearm_seconds), recording]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr}")
    audio_seconds, took = _summary_seconds(result.stderr)
    return ScanRun([_detection(line) for line in result.stdout.splitlines() if line], audio_seconds, took)


def korvane_version(korvane):
    return subprocess.run([korvane, "--version"], capture_output=True, text=True, check=True).stdout.splitlines()[0]
