"""A county's encrypted tone file served over HTTP on loopback: korvane
loads it at start-up in place of its own tones.cfg, hears a page that only
the remote file holds, and keeps the decrypted text as its tones.cfg."""

import subprocess
import unittest

from harness import AudioServer, KorvaneCase, MARKER_HZ, make_tone
from servers import StandIn

KEY = "Secret#1"
LOCAL = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
"""
COUNTY = """[Tone2]
description = Rescue 2
atone = 600
atonelength = 1.0
btone = 2000
btonelength = 3.0
"""


def des_encrypted(text, key):
    """The encrypted tone file form: ";" padding to whole 8-byte blocks, then
    DES-ECB, made with the openssl command rather than Korvane's own code."""
    padded = text.encode() + b";" * (-len(text.encode()) % 8)
    return subprocess.run(["openssl", "enc", "-des-ecb", "-provider", "legacy", "-provider", "default", "-K",
                           key.encode().hex(), "-nopad"], input=padded, capture_output=True, check=True).stdout


class RemoteToneFile(KorvaneCase):
    def setUp(self):
        super().setUp()
        folder = self.scratch / "county"
        folder.mkdir()
        (folder / "county.des").write_bytes(des_encrypted(COUNTY, KEY))
        self.server = StandIn("file_server.py", "--root", folder)
        self.addCleanup(self.server.stop)
        (self.workdir / "tones.cfg").write_text(LOCAL)
        (self.workdir / "remote.cfg").write_text(
            f"[Remote]\nURL = http://127.0.0.1:{self.server.port}/county.des\nkey = {KEY}\n")
        self.audio = AudioServer()
        self.addCleanup(self.audio.stop)

    def test_the_remote_file_is_loaded_heard_and_kept_as_tones_cfg(self):
        log = self.start_listening(self.audio)
        self.assertIn("Successfully retrieved remote tone info at", log)
        self.assertNotIn("Successfully retrieved local tone info", log)
        padded = COUNTY + ";" * (-len(COUNTY.encode()) % 8)
        self.assertEqual((self.workdir / "tones.cfg").read_text(), padded)

        page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 600), (5.0, 2000), (1.0, None),
                         (2.0, MARKER_HZ))
        self.audio.play(page)
        self.wait_for_log(lambda text: "Rescue 2 Tone Set Found" in text, "Rescue 2 found")


if __name__ == "__main__":
    unittest.main()
