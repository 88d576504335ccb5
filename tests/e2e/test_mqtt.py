"""korvane listening to the private audio server with a real mosquitto broker
on loopback, watched by mosquitto_sub as Home Assistant would watch it: the
discovery of the instance's device and sensors, a page played into the sink
arriving as its found and recorded events and turning its tone set's sensor
on and off, the last will when korvane dies, and a page that comes while the
broker is down arriving once after it is back."""

import json

from harness import CONFIG, AudioServer, KorvaneCase, Scrape, free_port, make_tone, tone_set_text
from korvane_support.mqtt import MqttBroker, MqttSubscription
from servers import NoticeServers, wait_until

PREFIX = "korvane/Station 7"
DESCRIPTION = 'Löschzug "Süd"'


def in_order(seen, expected):
    """Whether `expected` occurs in `seen` in its order, other items between."""
    remaining = iter(seen)
    return all(any(item == wanted for item in remaining) for wanted in expected)


class PagesOnMqtt(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        self.broker = MqttBroker(self.scratch / "broker")
        self.addCleanup(self.broker.stop)
        self.subscription = self.subscribe()
        (self.workdir / "config.cfg").write_text(
            CONFIG + self.servers.settings(api_key=False) + f"gui_remote_access_port = {free_port()}\n"
            "instance_id = Station 7\n" + self.broker.settings(mqtt_sensor_seconds=3))
        (self.workdir / "tones.cfg").write_text(
            tone_set_text("Tone1", DESCRIPTION, 853.2, 1472.9, record_seconds=3, release_time=0.4))
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def subscribe(self):
        subscription = MqttSubscription(self.broker, self.scratch)
        self.addCleanup(subscription.stop)
        return subscription

    def play_page(self):
        self.audio.play(make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (0.5, 700),
                                  (4.0, None)))

    def tone_set_sensor(self):
        """The discovery config of Tone1's binary sensor, as Home Assistant reads it."""
        def config():
            for message in self.subscription.messages():
                topic = message["topic"]
                if topic.startswith("homeassistant/binary_sensor/") and topic.endswith("/config") and message["payload"]:
                    payload = json.loads(message["payload"])
                    if payload.get("name") == DESCRIPTION:
                        return payload
            return None
        return wait_until(config, "the tone set's binary sensor in discovery")

    def test_a_page_arrives_as_both_events_and_turns_its_sensor_on_and_off(self):
        port = self.start_serving_gui(self.audio)
        self.wait_for_log(lambda text: "MQTT: connected to the broker" in text, "the broker's connection")
        sensor = self.tone_set_sensor()
        for key in ("unique_id", "state_topic", "payload_on", "payload_off", "availability_topic", "device"):
            self.assertIn(key, sensor)
        self.assertEqual(sensor["availability_topic"], f"{PREFIX}/status")
        self.assertEqual(sensor["device"]["name"], "Korvane Station 7")
        wait_until(lambda: "online" in self.subscription.payloads(f"{PREFIX}/status"), "online")
        state = sensor["state_topic"]
        wait_until(lambda: self.subscription.payloads(state)[-1:] == ["OFF"], "the sensor off before the page")

        self.play_page()
        found = json.loads(wait_until(lambda: self.subscription.payloads(f"{PREFIX}/page"), "the found event")[0])
        self.assertEqual((found["event"], found["toneset"], found["description"], found["instance"], found["role"]),
                         ("page", "Tone1", DESCRIPTION, "Station 7", "primary"))
        # A new connection says the state again; what matters is the order.
        wait_until(lambda: in_order(self.subscription.payloads(state), ["OFF", "ON", "OFF"]),
                   "the sensor on with the page, off 3 s later")
        recorded = json.loads(wait_until(lambda: self.subscription.payloads(f"{PREFIX}/page/recorded"),
                                         "the recorded event")[0])
        [mp3] = (self.workdir / "audio").glob("*.mp3")
        self.assertEqual(recorded["recording"]["name"], mp3.name)
        self.assertEqual(recorded["recording"]["size_bytes"], mp3.stat().st_size)
        last_page = json.loads(self.subscription.payloads(f"{PREFIX}/last_page")[-1])
        self.assertEqual(last_page["description"], DESCRIPTION)
        wait_until(lambda: Scrape(port).value("korvane_channel_notices_sent_total", channel="mqtt") == 2,
                   "both events counted")
        self.assertEqual(len(self.subscription.payloads(f"{PREFIX}/page")), 1, "each event once")
        self.assertNotIn(MqttBroker.PASSWORD, self.log_text())

        self.stop_korvane()
        wait_until(lambda: self.subscription.payloads(f"{PREFIX}/status")[-1:] == ["offline"],
                   "the last will once korvane is killed")

    def test_a_page_while_the_broker_is_down_arrives_once_when_it_is_back(self):
        self.start_listening(self.audio)
        self.wait_for_log(lambda text: "MQTT: connected to the broker" in text, "the broker's connection")
        self.broker.stop()
        self.wait_for_log(lambda text: "MQTT: the connection to the broker" in text, "the lost connection")

        self.play_page()
        self.wait_for_log(lambda text: text.count("Outbox: MQTT ") >= 2 and "page.recorded notice" in text,
                          "both events waiting in the outbox")
        self.broker.start()
        subscription = self.subscribe()
        self.wait_for_log(lambda text: text.count("MQTT: connected to the broker") >= 2, "the connection again")
        wait_until(lambda: subscription.payloads(f"{PREFIX}/page") and subscription.payloads(f"{PREFIX}/page/recorded"),
                   "both events from the outbox")
        self.wait_for_log(lambda text: text.count("delivered at retry") == 2, "the outbox done")
        self.assertEqual(len(subscription.payloads(f"{PREFIX}/page")), 1)
        self.assertEqual(len(subscription.payloads(f"{PREFIX}/page/recorded")), 1)
        self.assertEqual(json.loads(subscription.payloads(f"{PREFIX}/page")[0])["description"], DESCRIPTION)
