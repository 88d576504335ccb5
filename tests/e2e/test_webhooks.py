"""korvane listening to the private audio server with a webhook receiver on
loopback (HTTPS with the test authority): a page played into the sink is
posted to its tone set's webhook when found and again with its MP3 file once
recorded, each request signed with the secret of config.cfg, the webhook's
token never in the log, and both counted in /metrics."""

from harness import CONFIG, AudioServer, KorvaneCase, Scrape, free_port, make_tone, tone_set_text
from servers import NoticeServers, StandIn, wait_until

SECRET = "Wache Süd 7 secret"


class PageWebhooks(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        script = self.scratch / "webhook-script.json"
        script.write_text('[{"status": 200, "body": "ok"}]')
        certificates = self.servers.certificates
        self.receiver = StandIn("webhook_server.py", "--secret", SECRET, "--script", script, "--cert",
                                certificates.certificate, "--key", certificates.key)
        self.addCleanup(self.receiver.stop)
        base = f"https://localhost:{self.receiver.port}"
        (self.workdir / "config.cfg").write_text(
            CONFIG + self.servers.settings(api_key=False) + f"gui_remote_access_port = {free_port()}\n"
            f"[Channels]\nwebhook_urls = {base}/everyone\nwebhook_secret = {SECRET}\n")
        (self.workdir / "tones.cfg").write_text(tone_set_text(
            "Tone1", 'Löschzug "Süd"', 853.2, 1472.9, record_seconds=3, release_time=0.4,
            webhook_urls=f"{base}/loeschzug?token=t0k3n"))
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def test_a_page_reaches_its_webhook_when_found_and_with_its_recording(self):
        port = self.start_serving_gui(self.audio)

        self.audio.play(make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (0.5, 700),
                                  (4.0, None)))
        wait_until(lambda: len(self.receiver.events("request")) == 2, "the found and the recorded page")

        found, recorded = sorted(self.receiver.events("request"), key=lambda request: request["korvane_event"])
        for request in (found, recorded):
            self.assertEqual(request["path"], "/loeschzug?token=t0k3n", "the tone set's own webhook")
            self.assertTrue(request["signature_valid"], request)
            self.assertEqual(request["notice"]["description"], 'Löschzug "Süd"')
            self.assertEqual(request["notice"]["toneset"], "Tone1")
            self.assertEqual(request["notice"]["role"], "primary")
        self.assertEqual(found["korvane_event"], "page")
        self.assertEqual(found["content_type"], "application/json")
        self.assertEqual(recorded["korvane_event"], "page.recorded")
        [mp3] = (self.workdir / "audio").glob("*.mp3")
        self.assertEqual(recorded["notice"]["recording"]["name"], mp3.name)
        self.assertEqual(recorded["audio"]["filename"], mp3.name.replace('"', "_"), "no quote inside the header")
        with open(recorded["audio"]["saved"], "rb") as received:
            self.assertEqual(received.read(), mp3.read_bytes())
        self.assertGreater(recorded["notice"]["recording"]["duration_seconds"], 2.5)

        self.assertNotIn("t0k3n", self.log_text(), "the log shows no webhook path")
        wait_until(lambda: Scrape(port).value("korvane_channel_notices_sent_total", channel="webhook") == 2,
                   "both events counted")
