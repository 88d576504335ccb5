"""korvane --serve-gui listening to the private audio server while a
Prometheus scraper reads /metrics: a page played into the sink is counted for
its tone set (whose section name holds a double quote and a backslash), the
notice counters agree with what the real servers received, and no counter
goes down between scrapes."""

import unittest

from harness import CONFIG, AudioServer, KorvaneCase, Page, Scrape, build_version_pattern, free_port, make_tone
from servers import NoticeServers, Recipients, wait_until

ENGINE_5 = Recipients("engine5")
# A section name a scrape must carry through its escaping unchanged.
HOSTILE_SECTION = 'Tone "1" \\ Süd'
QUIET_SECTION = "Tone2"


def tones_file():
    return f"""[{HOSTILE_SECTION}]
description = Engine 5
atone = 853.2
atonelength = 1.0
btone = 1472.9
btonelength = 3.0
record_seconds = 3
release_time = 0.4
{ENGINE_5.tone_keys()}
[{QUIET_SECTION}]
description = Rescue 2
atone = 600
btone = 2000
"""


class FleetMetrics(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        # The AMR recipient is refused, so one e-mail fails after its attempts
        # and waits in the outbox.
        self.servers = NoticeServers(self.scratch, smtp_arguments=("--refuse", ENGINE_5.amr))
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(
            CONFIG + self.servers.settings() + f"gui_remote_access_port = {free_port()}\n")
        (self.workdir / "tones.cfg").write_text(tones_file())
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def test_a_page_and_its_notices_are_counted_and_counters_never_go_down(self):
        port = self.start_serving_gui(self.audio)
        before = Scrape(port)
        self.assertEqual(before.content_type, "text/plain; version=0.0.4; charset=utf-8")
        [build_info] = [sample for sample in before.samples if sample.name == "korvane_build_info"]
        self.assertRegex(build_info.labels["version"], f"^{build_version_pattern()}$")
        self.assertEqual(build_info.value, 1)
        self.assertEqual(before.value("korvane_pages_recognised_total", toneset=HOSTILE_SECTION), 0)
        self.assertGreaterEqual(before.value("korvane_tone_reloads_total"), 1, "the start-up load")
        self.assertEqual(before.value("korvane_outbox_messages"), 0)
        self.assertEqual(before.value("korvane_tone_reload_failures_total"), 0)

        page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (0.5, 700),
                         (4.0, None))
        self.audio.play(page)
        self.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text, "the dispatch ending")
        # The text e-mail after recording, the upload and the audio alert are
        # tasks of their own: wait for what the servers received of them.
        wait_until(lambda: len(self.servers.messages_to(ENGINE_5.text)) == 2, "two text e-mails")
        wait_until(lambda: len(self.servers.service_queries()) == 2, "the prealert and the audio alert")
        wait_until(lambda: any(self.servers.ftp_folder.glob("*.mp3")), "the upload")

        gui = Page(port)
        self.addCleanup(gui.close)
        self.assertEqual(gui.call("mail", "desk@station7.test", "Test", "From the GUI", "")["result"][0], 1)

        def settled():
            scrape = Scrape(port)
            done = (scrape.value("korvane_alert_tasks_running") == 0
                    and scrape.value("korvane_uploads_sent_total") == 1
                    and scrape.value("korvane_emails_sent_total", kind="text") == 2
                    and scrape.value("korvane_service_requests_sent_total", request="audio_alert") == 1
                    and scrape.value("korvane_outbox_messages") == 1)
            return scrape if done else None
        wait_until(settled, "the notice tasks counted")
        after = Scrape(port)

        pages = [s for s in after.samples if s.name == "korvane_pages_recognised_total"]
        self.assertEqual(sorted((s.labels["toneset"], s.labels["description"], s.value) for s in pages),
                         sorted([(QUIET_SECTION, "Rescue 2", 0), (HOSTILE_SECTION, "Engine 5", 1)]))

        received = {kind: len(self.servers.messages_to(address))
                    for kind, address in (("text", ENGINE_5.text), ("mp3", ENGINE_5.mp3), ("amr", ENGINE_5.amr),
                                          ("gui", "desk@station7.test"))}
        self.assertEqual(received, {"text": 2, "mp3": 1, "amr": 0, "gui": 1})
        for kind, count in received.items():
            self.assertEqual(after.value("korvane_emails_sent_total", kind=kind), count, kind)
        self.assertEqual({kind: after.value("korvane_emails_failed_total", kind=kind) for kind in received},
                         {"text": 0, "mp3": 0, "amr": 0, "gui": 0}, "the AMR e-mail waits in the outbox")
        self.assertEqual(after.value("korvane_outbox_messages"), 1)
        self.assertEqual(after.value("korvane_outbox_delivered_total"), 0)
        self.assertEqual(after.value("korvane_outbox_expired_total"), 0)
        self.assertEqual(after.value("korvane_uploads_failed_total"), 0)
        for request in ("prealert", "audio_alert"):
            self.assertEqual(after.value("korvane_service_requests_sent_total", request=request), 1, request)
            self.assertEqual(after.value("korvane_service_requests_failed_total", request=request), 0, request)

        self.assertGreater(after.value("korvane_input_frequency_hertz"), 0)
        self.assertGreaterEqual(after.value("korvane_input_peak_level"), 0)
        self.assertGreaterEqual(after.value("korvane_input_overflows_total"), 0)
        self.assertGreater(after.value("korvane_uptime_seconds"), before.value("korvane_uptime_seconds"))

        for scrape in (after, Scrape(port)):
            for key, value in before.counters().items():
                self.assertGreaterEqual(scrape.counters()[key], value, key)
            before = scrape


if __name__ == "__main__":
    unittest.main()
