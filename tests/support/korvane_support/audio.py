"""Audio for korvane to hear without a sound card: WAV files made with sox,
and the private PulseAudio server of scripts/audio-server, started and
stopped by its pid. Every audio client (paplay, pactl, korvane through
ALSA's pulse plugin) gets a HOME, a config folder and a cookie inside the
server's own folder, so a run leaves nothing in the user's home."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from .paths import SCRIPTS
from .waiting import stop_process

RATE = 11025  # Hz, what korvane captures


def sox(*arguments):
    subprocess.run(["sox", *map(str, arguments)], check=True)


def make_tone(path, *parts, rate=RATE, gain=0.5):
    """A 16-bit mono WAV of consecutive parts: (seconds, hz) tones, hz None
    for silence, at `gain` of full scale (above 1 the tones clip)."""
    pieces = []
    for index, (seconds, hz) in enumerate(parts):
        piece = Path(path).with_suffix(f".{index}.wav")
        synth = ["synth", seconds, "sine", hz] if hz else ["trim", "0", seconds]
        sox("-n", "-r", rate, "-c", "1", "-b", "16", piece, *synth, "vol", gain)
        pieces.append(piece)
    if len(pieces) == 1:
        os.replace(pieces[0], path)
    else:
        sox(*pieces, path)
        for piece in pieces:
            os.remove(piece)
    return Path(path)


class AudioServer:
    """The private PulseAudio server. `env` is the environment it starts from
    (the user's by default); `self.env` is its clients' environment and
    `client_variables` what that adds."""

    def __init__(self, env=None):
        env = dict(os.environ if env is None else env)
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-audio-"))
        runtime = self.folder / "runtime"
        self.server_env = env
        self.pid = None
        self.players = []
        self.start_server()
        home = self.folder / "home"
        (home / ".config").mkdir(parents=True)
        self.client_variables = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
                                 "PULSE_SERVER": f"unix:{runtime}/pulse/native",
                                 "PULSE_COOKIE": str(runtime / "cookie")}
        self.env = dict(env, **self.client_variables)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def play(self, wav):
        """Plays a WAV file into the sink; returns the player process, which
        stop() ends if it still runs."""
        player = subprocess.Popen(["paplay", str(wav)], env=self.env)
        self.players.append(player)
        return player

    def start_server(self):
        """Starts the server on the runtime folder, also again after
        stop_server: its clients find it at the same socket with the same
        cookie, as a sound server that was restarted."""
        self.pid = subprocess.check_output([SCRIPTS / "audio-server", "start", self.folder / "runtime"],
                                           env=self.server_env, text=True).strip()

    def stop_server(self):
        """Stops the server by its pid and keeps its folder, as a sound
        server that went away; the players it had end with it."""
        if self.pid is not None:
            subprocess.run([SCRIPTS / "audio-server", "stop", self.pid], check=False)
            self.pid = None

    def stop(self):
        for player in self.players:
            stop_process(player)
        self.stop_server()
        shutil.rmtree(self.folder, ignore_errors=True)
