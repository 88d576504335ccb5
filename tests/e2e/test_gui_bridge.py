"""korvane --serve-gui on a machine without a display: the GUI port probe
steps past ports in use, and the remote functions answer over the bridge as
a page would call them, refusing bad arguments without changing anything."""

import socket
import unittest

from harness import CONFIG, AudioServer, KorvaneCase, Page, build_version_pattern


def two_taken_ports():
    """Listening sockets on two ports in a row, with the port after them free."""
    for _ in range(50):
        first = socket.socket()
        first.bind(("127.0.0.1", 0))
        port = first.getsockname()[1]
        try:
            second = socket.socket()
            second.bind(("127.0.0.1", port + 1))
            with socket.socket() as third:
                third.bind(("127.0.0.1", port + 2))
        except OSError:
            first.close()
            continue
        first.listen()
        second.listen()
        return port, [first, second]
    raise RuntimeError("found no three free ports in a row")


class GuiBridge(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.configured_port, listeners = two_taken_ports()
        for listener in listeners:
            self.addCleanup(listener.close)
        (self.workdir / "config.cfg").write_text(CONFIG + f"gui_remote_access_port = {self.configured_port}\n")
        self.audio = AudioServer(env=self.env())
        self.addCleanup(self.audio.stop)

    def config(self):
        return (self.workdir / "config.cfg").read_text()

    def test_the_probe_steps_up_and_the_remote_functions_answer(self):
        self.start_korvane(self.audio.env, arguments=["--serve-gui"])
        log = self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
        port = self.configured_port + 2
        self.assertIn(f"Desired port was in use, trying port {port - 1} instead\n"
                      f"Desired port was in use, trying port {port} instead\n", log)
        self.assertIn(f"GUI pages at http://127.0.0.1:{port}/index.html", log)

        page = Page(port)
        self.addCleanup(page.close)
        version, instance, api_key_set, build = page.call("send_version")["result"]
        self.assertEqual([version, instance, api_key_set], ["korvane", f" Port {port}", False])
        self.assertRegex(build, f"^{build_version_pattern()}$")
        self.assertEqual(page.call("send_audio_files")["result"], "[]")
        threshold, inputs, outputs, selected_input, selected_output = page.call("pass_squelch_slider_level")["result"]
        self.assertEqual(threshold, "300.0")
        self.assertIn(selected_input, inputs)
        self.assertIn(selected_output, outputs)

        # Wrong arguments: an error, and config.cfg as it was.
        before = self.config()
        for fn, args in [("update_squelch_slider_level", ["450"]), ("update_squelch_slider_level", []),
                         ("update_audio_input_device", [5]), ("reset_tones", ["Tone1", 2])]:
            self.assertIn("takes", page.call(fn, *args).get("error", ""), fn)
        self.assertEqual(self.config(), before)

        # Only a recording may be attached, whatever the path says.
        for attach in ["../config.cfg", "./audio/../config.cfg", "audio/sub/x.mp3", "/etc/passwd"]:
            answer = page.call("mail", "chief@fire.example", "Test", "Body", attach)
            self.assertIn("an attachment is a recording of ./audio", answer.get("error", ""), attach)

        page.call("test_func", {"note": "Löschzug 7 test"})
        self.wait_for_log(lambda text: '{"note":"Löschzug 7 test"}' in text, "the test_func value")

        # A save stores the new threshold and the port the probe chose.
        self.assertIsNone(page.call("update_squelch_slider_level", 450)["result"])
        self.assertIn("audio_threshold = 450\n", self.config())
        self.assertIn(f"gui_remote_access_port = {port}\n", self.config())

        page.close()
        self.wait_for_log(lambda text: "window closed or reloaded,checking for exit criteria in 2 seconds\n"
                          "page connections still open: 0" in text, "the close check")
        self.assertIsNone(self.process.poll(), "korvane ended with its page")


if __name__ == "__main__":
    unittest.main()
