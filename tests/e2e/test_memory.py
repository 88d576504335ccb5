"""The memory korvane keeps while it serves: its threads share two malloc
arenas, each of which would otherwise keep what was freed in it, unless the
operator set MALLOC_ARENA_MAX. The arenas are read from /proc: glibc keeps
each arena beside the main heap in a 64 MiB reservation of its own, used at
its start and inaccessible after. Listing the audio devices leaves out
ALSA's AC-3 encoder, whose plugin would map a video codec library."""

import re
import threading
import unittest
from pathlib import Path

from harness import CONFIG, AudioServer, KorvaneCase, Page

A52_PLUGIN = Path("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_a52.so")

ARENA_RESERVATION = 64 << 20
# Bridge connections calling at the same time: each is served by a thread
# of the GUI server, so allocations from many threads overlap.
CONNECTIONS = 8
CALLS = 20


def arena_reservations(pid):
    """The 64 MiB arena reservations in the process's address space."""
    spans = []
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split()
        start, end = (int(value, 16) for value in fields[0].split("-"))
        spans.append((start, end, fields[1], len(fields) > 5))
    return sum(1 for (start, end, access, named), (next_start, next_end, next_access, next_named)
               in zip(spans, spans[1:])
               if end == next_start and not named and not next_named and access == "rw-p" and next_access == "---p"
               and next_end - start == ARENA_RESERVATION and start % ARENA_RESERVATION == 0)


class MallocArenas(KorvaneCase):
    config_text = CONFIG

    def serve_calls_from_many_threads(self, env):
        audio = AudioServer(env=env)
        self.addCleanup(audio.stop)
        self.start_korvane(audio.env, arguments=["--serve-gui"])
        log = self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
        port = int(re.search(r"GUI pages at http://127\.0\.0\.1:(\d+)/", log).group(1))
        pages = [Page(port) for _ in range(CONNECTIONS)]
        failures = []

        def call_often(page):
            try:
                for _ in range(CALLS):
                    if "result" not in page.call("send_log_data"):
                        failures.append("no result")
            except Exception as failure:  # noqa: BLE001 - reported below
                failures.append(repr(failure))

        threads = [threading.Thread(target=call_often, args=(page,)) for page in pages]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for page in pages:
            page.close()
        self.assertEqual(failures, [])
        return arena_reservations(self.process.pid)

    def test_threads_share_two_arenas_unless_the_operator_sets_their_number(self):
        # Beside the main heap: at most one arena of korvane's own; more than
        # one when the operator allows them.
        for operator_setting, shared in ((None, True), ("16", False)):
            with self.subTest(MALLOC_ARENA_MAX=operator_setting):
                self.new_workdir()
                variables = {} if operator_setting is None else {"MALLOC_ARENA_MAX": operator_setting}
                arenas = self.serve_calls_from_many_threads(self.env(**variables))
                self.stop_korvane()
                if shared:
                    self.assertLessEqual(arenas, 1)
                else:
                    self.assertGreater(arenas, 1)


class AudioDeviceListing(KorvaneCase):
    config_text = CONFIG

    @unittest.skipUnless(A52_PLUGIN.exists(), "ALSA's AC-3 encoder plugin is not installed")
    def test_devices_are_listed_without_loading_the_ac3_encoder(self):
        audio = AudioServer()
        self.addCleanup(audio.stop)
        self.start_korvane(audio.env, arguments=["--serve-gui"])
        log = self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
        port = int(re.search(r"GUI pages at http://127\.0\.0\.1:(\d+)/", log).group(1))
        page = Page(port)
        self.addCleanup(page.close)
        # The devices this audio server offers, as PortAudio lists them with
        # the whole configuration, in the same order.
        _, inputs, outputs, selected_input, _ = page.call("pass_squelch_slider_level")["result"]
        self.assertEqual(inputs, ["pulse", "default"])
        self.assertEqual(outputs, ["pulse", "default"])
        self.assertEqual(selected_input, "pulse")
        mapped = Path(f"/proc/{self.process.pid}/maps").read_text()
        self.assertIn("libasound_module_pcm_pulse.so", mapped)
        self.assertNotIn(A52_PLUGIN.name, mapped)
        self.assertNotIn("libavcodec", mapped)


if __name__ == "__main__":
    unittest.main()
