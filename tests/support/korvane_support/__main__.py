"""The test support for programs in other languages (the browser tests'
harness), as JSON on standard output:

  fixtures                       the base config.cfg, the Engine 5 page, and
                                 recipes of a tone set and the mail lines
                                 with {placeholders} to fill in
  tone PATH PARTS                a WAV of PARTS, a JSON list of [seconds, hz]
                                 (hz null for silence)
  stand-in FOLDER SCRIPT [ARG…]  a stand-in server with its files in FOLDER:
                                 prints {"port", "events"} once it listens
  audio-server                   the private audio server: prints {"env"},
                                 what its clients add to their environment

The last two hold what they started until their standard input closes (or
they are told to end) and then stop it by its pid, so a caller that dies
leaves nothing running."""

import json
import signal
import sys

from .audio import AudioServer, make_tone
from .settings import CONFIG, ENGINE_5, mail_settings, tone_set_text
from .stand_ins import StandIn
from .waiting import DEADLINE_SECONDS


def fixtures():
    return {"deadline_ms": DEADLINE_SECONDS * 1000, "config": CONFIG, "engine_5": ENGINE_5,
            "tone_set": tone_set_text("{section}", "{description}", "{a}", "{b}", record_seconds=3,
                                      release_time=0.4),
            "mail_settings": mail_settings("{port}", host="127.0.0.1")}


def hold(started, stop):
    """Tells the caller about what was started, then keeps it until standard
    input closes or a TERM arrives."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        print(json.dumps(started), flush=True)
        sys.stdin.read()
    finally:
        stop()


def main(command, *arguments):
    if command == "fixtures":
        print(json.dumps(fixtures()))
    elif command == "tone":
        path, parts = arguments
        make_tone(path, *(tuple(part) for part in json.loads(parts)))
    elif command == "stand-in":
        folder, script, *script_arguments = arguments
        server = StandIn(script, *script_arguments, folder=folder or None)
        hold({"port": server.port, "events": str(server.events_file)}, server.stop)
    elif command == "audio-server":
        audio = AudioServer()
        hold({"env": audio.client_variables}, audio.stop)
    else:
        raise SystemExit(f"unknown command {command!r}; see {__file__}")


if __name__ == "__main__":
    main(*sys.argv[1:])
