#!/usr/bin/python3
"""A station that starts with 1000 notices waiting in its outbox, all due
(its mail server was down for an hour): does it start listening as quickly
as with an empty outbox, keep listening while it works the backlog off, and
spread the retries instead of opening 1000 connections at once?

Korvane runs on a private audio server playing a steady tone, so every block
it reads is logged; the aiosmtpd stand-in on loopback records each
connection. Figures:
  - start-up: process start to the first logged block, with an empty outbox
    and with the 1000 files (goal: under 1 s more);
  - the longest gap between logged blocks while the backlog is sent;
  - connections to the mail server in the first minute, and in the busiest
    second (goal: no burst).
Usage: bench/outbox_backlog.py [SECONDS] (default 70), after scripts/build."""

import json
import sys
import tempfile
import time
from pathlib import Path

from page_bench import BLOCK_LINE, CONFIG, AudioServer, StandIn, Station, check_binary, mail_settings, make_tone

MESSAGES = 1000


def outbox_file(queued_at, number):
    return json.dumps({
        "korvane_outbox": 1, "kind": "mail", "queued_at": queued_at, "attempts": 0, "last_attempt_at": 0,
        "mail": {"to": f"crew{number}@e5.test", "subject": f"Engine 5 paged, notice {number}",
                 "body": "Page received", "attach": "", "list": "text_emails of Engine 5", "count_as": "text",
                 "group_sent": False, "individuals_sent": []}})


def first_block_after(station, started, deadline=60):
    """Seconds from `started` to the first block line in the log, looked
    for far more often than the tests do: this is the figure measured."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if BLOCK_LINE.search(station.log_text()):
            return time.monotonic() - started
        time.sleep(0.005)
    raise SystemExit("korvane logged no block within a minute")


def run(folder, env, smtp, messages, seconds):
    station = Station(folder / f"work-{messages}", {
        "config.cfg": CONFIG + mail_settings(smtp.port),
        "tones.cfg": "[Tone1]\ndescription = Engine 5\natone = 853.2\nbtone = 1472.9\n"})
    work = station.workdir
    (work / "outbox").mkdir()
    queued_at = time.time() - 3600
    for number in range(messages):
        (work / "outbox" / f"20240501-000000-1-{number:08d}.json").write_text(outbox_file(queued_at, number))
    smtp.forget_events()
    started = time.monotonic()
    started_wall = time.time()
    station.start(env)
    try:
        startup = first_block_after(station, started)
        time.sleep(max(0.0, seconds - (time.monotonic() - started)))  # the stretch measured
    finally:
        station.stop()
    text = station.log_text()
    block_times = [float(match.group(3)) for match in BLOCK_LINE.finditer(text)]
    gaps = [b - a for a, b in zip(block_times, block_times[1:])]
    connections = sum(1 for event in smtp.events() if event["event"] == "connect")
    received = [event["received_at"] for event in smtp.events() if event["event"] == "message"]
    return startup, max(gaps, default=0), received, started_wall, connections


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 70
    check_binary()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder:
        folder = Path(folder)
        audio = AudioServer()
        smtp = None
        try:
            smtp = StandIn("smtp_server.py", folder=folder)
            audio.play(make_tone(folder / "tone.wav", (2 * seconds + 60, 1000)))
            empty = run(folder, audio.env, smtp, 0, 5)
            full = run(folder, audio.env, smtp, MESSAGES, seconds)
        finally:
            if smtp is not None:
                smtp.stop()
            audio.stop()

    startup_empty, _, _, _, _ = empty
    startup, longest_gap, received, started_wall, connections = full
    per_second = {}
    for at in received:
        per_second[int(at)] = per_second.get(int(at), 0) + 1
    first_minute = sum(1 for at in received if at - started_wall < 60)
    print(f"start-up to the first block heard: {startup_empty:.3f} s with an empty outbox, "
          f"{startup:.3f} s with {MESSAGES} waiting ({startup - startup_empty:+.3f} s)")
    print(f"longest gap between blocks heard while the backlog was sent: {longest_gap:.3f} s")
    print(f"mail server: {connections} connections, {len(received)} messages in {seconds} s; "
          f"{first_minute} in the first minute, at most {max(per_second.values(), default=0)} in one second")


if __name__ == "__main__":
    main()
