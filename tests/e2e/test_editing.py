"""The settings page's and the tone editor's exchange with a running
korvane --serve-gui, over the bridge as the pages call it: the settings map
and its conversions, a first API key syncing the service's tone sets within
the call, tone maps saved in order, plain and encrypted, and every refused
map leaving the files as they were."""

import base64
import json
import re
import time
import unittest

from harness import CONFIG, DEADLINE_SECONDS, AudioServer, KorvaneCase, Page
from servers import PAGER_GROUPS, NoticeServers

LOCAL = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
"""

KEY = "k3yK3y!!"


class Editing(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch, pager_groups=PAGER_GROUPS, polling_seconds=600)
        self.addCleanup(self.servers.stop)
        # No API key yet: the settings page sets the first one.
        (self.workdir / "config.cfg").write_text(CONFIG + self.servers.settings(api_key=False))
        (self.workdir / "tones.cfg").write_text(LOCAL)
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)
        self.start_korvane(self.audio.env, arguments=["--serve-gui"])
        log = self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
        port = int(re.search(r"GUI pages at http://127\.0\.0\.1:(\d+)/", log).group(1))
        self.page = Page(port)
        self.addCleanup(self.page.close)

    def file(self, name):
        return (self.workdir / name).read_text()

    def settings_map(self):
        answer = self.page.call("send_config_json")
        return json.loads(answer["result"])

    def test_settings_travel_in_the_pages_forms_and_a_refused_map_changes_nothing(self):
        sent = self.settings_map()
        section = sent["Section1"]
        self.assertEqual(base64.b64decode(section["upload_ftp_password"]).decode(), NoticeServers.FTP_PASSWORD)
        self.assertEqual(section["custom_key"], "kept")
        self.assertTrue(section["Input Devices"])
        self.assertIn("Output Devices", section)

        # Back unchanged: the password is stored protected and still the same.
        self.assertIsNone(self.page.call("receive_config_json", json.dumps(sent))["result"])
        self.assertRegex(self.file("config.cfg"), r"upload_ftp_password = enc:v1:")
        self.assertEqual(self.settings_map()["Section1"]["upload_ftp_password"], section["upload_ftp_password"])

        before = self.file("config.cfg")
        missing = json.loads(json.dumps(sent))
        del missing["Section1"]["instance_id"]
        for data in ["not JSON", json.dumps({"Section2": section}), json.dumps(missing),
                     self.changed(sent, email_pwd="not base64!"), self.changed(sent, email_user="50% off"),
                     self.changed(sent, email_server="smtp\r\nRCPT TO:<x@y.example>"),
                     self.changed(sent, email_port="587.9")]:
            self.assertIn("error", self.page.call("receive_config_json", data), data)
        self.assertEqual(self.file("config.cfg"), before)

        self.page.call("receive_config_json",
                       self.changed(sent, email_port=587.9, instance_id="none", email_from="Wache Süd <w@s.example>"))
        config = self.file("config.cfg")
        self.assertIn("email_port = 587\n", config)
        self.assertIn("instance_id = none\n", config)
        self.assertIn("email_from = Wache Süd <w@s.example>\n", config)
        self.assertEqual(self.servers.tone_queries(), [])

        # The first API key: the service's groups are the tone sets when the call returns.
        self.assertIsNone(self.page.call("receive_config_json",
                                         self.changed(sent, ozl_api_key="customer-api-key"))["result"])
        self.assertEqual(len(self.servers.tone_queries()), 1)
        self.assertIn("description = Rescue 2 – Süd\n", self.file("tones.cfg"))
        self.assertIn("succesfully updated tone info from OzL", self.log_text())
        self.assertEqual(self.settings_map()["Section1"]["ozl_api_key"], "customer-api-key")

        # A save that fails puts the settings in use back as they were.
        (self.workdir / "config.cfg").write_text("[Elsewhere]\nkey = 1\n")
        answer = self.page.call("receive_config_json", self.changed(sent, instance_id="Wache 9"))
        self.assertIn("has no section Section1", answer["error"])
        self.assertRegex(self.page.call("send_version")["result"][1], r"^ Port \d+$")

    @staticmethod
    def changed(settings, **values):
        data = json.loads(json.dumps(settings))
        data["Section1"].update(values)
        return json.dumps(data)

    def test_tone_maps_are_saved_in_order_plain_or_encrypted(self):
        result = self.page.call("send_tones_json", "tones.cfg", "")["result"]
        self.assertEqual(json.loads(result[0]), {"Tone1": {"description": "Engine 5", "atone": "853.2",
                                                             "btone": "1472.9"}})
        self.assertEqual(result[1], "")

        def tone_set(description, **keys):
            return {"description": description, **keys}

        edited = {"Longtone2": tone_set("Siren 2", longtone=1250), "Tone10": tone_set("Rescue 10", atone="600",
                                                                                       btone=2000.0),
                  "Tone2": tone_set("Engine 2", atone=853.2, btone="1472.9"), "Longtone1": tone_set("Siren 1",
                                                                                                   longtone="900")}
        self.assertIsNone(self.page.call("receive_tones_json", json.dumps(edited), "tones.cfg", "")["result"])
        self.assertEqual(re.findall(r"^\[(\w+)\]$", self.file("tones.cfg"), re.MULTILINE),
                         ["Tone2", "Tone10", "Longtone1", "Longtone2"])
        self.assertIn("[Tone10]\ndescription = Rescue 10\natone = 600\nbtone = 2000.0\n", self.file("tones.cfg"))
        self.assertIn("tone config has changed & will now be updated", self.log_text())

        saved = self.file("tones.cfg")
        for name in ["Tone01", "Tone512"]:
            answer = self.page.call("receive_tones_json", json.dumps({name: tone_set("x", atone=1)}), "tones.cfg", "")
            self.assertIn("error", answer, name)
        for filename in ["../tones.cfg", "config.cfg"]:
            self.assertIn("error", self.page.call("receive_tones_json", json.dumps(edited), filename, ""))
        self.assertEqual(self.file("tones.cfg"), saved)

        # Encrypted: the same map comes back with the key, and nothing is reloaded.
        reloads = self.log_text().count("tone config has")
        self.assertIsNone(self.page.call("receive_tones_json", json.dumps(edited), "county.cfg", KEY)["result"])
        self.assertNotIn("Siren", (self.workdir / "county.cfg").read_bytes().decode("latin-1"))
        county = json.loads(self.page.call("send_tones_json", "county.cfg", KEY)["result"][0])
        self.assertEqual(list(county), ["Tone2", "Tone10", "Longtone1", "Longtone2"])
        self.assertEqual(county["Tone10"], {"description": "Rescue 10", "atone": "600", "btone": "2000.0"})
        self.assertEqual(self.log_text().count("tone config has"), reloads)
        self.assertFalse((self.workdir / "temp.tmp").exists())

        self.assertEqual(self.page.call("send_tones_json", "county.cfg", "seven77")["result"][0], "{}")
        self.assertIn("Decryption Error Key Length Incorrect - Must be Exactly 8 Characters", self.log_text())

    def test_a_test_page_runs_a_loaded_tone_set_and_its_status_lines_reach_the_page(self):
        self.assertIn("no tone set Tone9 is loaded", self.page.call("test_page", "Tone9")["error"])
        self.assertIsNone(self.page.call("test_page", "Tone1")["result"])
        self.wait_for_log(lambda text: "test page of Tone1 started from the GUI\n" in text, "the test page")
        deadline = time.monotonic() + DEADLINE_SECONDS
        while not any("Engine 5 page received at" in line for line in self.page.status_lines):
            self.assertLess(time.monotonic(), deadline, "the test page's status line never reached the page")
            self.page.call("pass_freq")
            time.sleep(0.2)


if __name__ == "__main__":
    unittest.main()
