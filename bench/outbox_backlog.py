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
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from page_bench import BINARY, CONFIG, TOP, StandIn, check_binary

MESSAGES = 1000
BLOCK_LINE = re.compile(r"^(\d+\.\d+) (\d+) (\d+\.\d+)$", re.MULTILINE)


def outbox_file(queued_at, number):
    return json.dumps({
        "korvane_outbox": 1, "kind": "mail", "queued_at": queued_at, "attempts": 0, "last_attempt_at": 0,
        "mail": {"to": f"crew{number}@e5.test", "subject": f"Engine 5 paged, notice {number}",
                 "body": "Page received", "attach": "", "list": "text_emails of Engine 5", "count_as": "text",
                 "group_sent": False, "individuals_sent": []}})


def log_text(work):
    return "".join(path.read_text(errors="replace") for path in sorted((work / "logfiles").glob("log_*.txt")))


def first_block_after(work, started, deadline=60):
    """Seconds from `started` to the first block line in the log."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if BLOCK_LINE.search(log_text(work)):
            return time.monotonic() - started
        time.sleep(0.005)
    raise SystemExit("korvane logged no block within a minute")


def run(folder, env, smtp, messages, seconds):
    work = folder / f"work-{messages}"
    (work / "outbox").mkdir(parents=True)
    (work / "config.cfg").write_text(CONFIG + f"""email_server = localhost
email_port = {smtp.port}
email_security = none
email_authentication = 0
email_user = monitor@korvane.test
email_from = monitor@korvane.test
""")
    (work / "tones.cfg").write_text("[Tone1]\ndescription = Engine 5\natone = 853.2\nbtone = 1472.9\n")
    queued_at = time.time() - 3600
    for number in range(messages):
        (work / "outbox" / f"20240501-000000-1-{number:08d}.json").write_text(outbox_file(queued_at, number))
    smtp.forget_events()
    started = time.monotonic()
    started_wall = time.time()
    process = subprocess.Popen([BINARY], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        startup = first_block_after(work, started)
        time.sleep(max(0.0, seconds - (time.monotonic() - started)))
    finally:
        process.kill()
        process.wait()
    text = log_text(work)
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
        server_pid = subprocess.run([TOP / "scripts" / "audio-server", "start", folder / "audio-server"],
                                    check=True, capture_output=True, text=True).stdout.strip()
        smtp = StandIn(folder, "smtp_server.py")
        player = None
        try:
            home = folder / "home"
            (home / ".config").mkdir(parents=True)
            env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                       PULSE_SERVER=f"unix:{folder}/audio-server/pulse/native",
                       PULSE_COOKIE=str(folder / "audio-server" / "cookie"))
            tone = folder / "tone.wav"
            subprocess.run(["sox", "-n", "-r", "11025", "-c", "1", "-b", "16", str(tone), "synth",
                            str(2 * seconds + 60), "sine", "1000", "vol", "0.5"], check=True)
            player = subprocess.Popen(["paplay", str(tone)], env=env)
            empty = run(folder, env, smtp, 0, 5)
            full = run(folder, env, smtp, MESSAGES, seconds)
        finally:
            if player is not None:
                player.kill()
                player.wait()
            smtp.stop()
            subprocess.run([TOP / "scripts" / "audio-server", "stop", server_pid], check=False)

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
