"""A real mosquitto broker on a free loopback port with a login, and a
subscriber (mosquitto_sub) that keeps every message it gets as JSON lines:
what Home Assistant or a dashboard would see. Both are stopped by pid."""

import getpass
import json
import socket
import subprocess
import tempfile
from pathlib import Path

from .ports import free_port
from .waiting import stop_process, wait_until


def _accepts(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class MqttBroker:
    """mosquitto on 127.0.0.1:`port` asking for USER and PASSWORD; stop()
    and start() keep the port and, as a broker kept on disk does, the
    retained messages."""

    USER = "korvane"
    PASSWORD = "broker secret of Station 7"

    def __init__(self, folder=None):
        self.folder = Path(folder or tempfile.mkdtemp(prefix="korvane-mqtt-"))
        self.folder.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.process = None
        passwords = self.folder / "passwords"
        subprocess.run(["/usr/bin/mosquitto_passwd", "-b", "-c", str(passwords), self.USER, self.PASSWORD],
                       check=True, capture_output=True)
        (self.folder / "mosquitto.conf").write_text(
            f"user {getpass.getuser()}\npersistence true\npersistence_location {self.folder}/\n"
            f"log_dest file {self.folder / 'mosquitto.log'}\n"
            f"listener {self.port} 127.0.0.1\nallow_anonymous false\npassword_file {passwords}\n")
        self.start()

    def url(self):
        return f"mqtt://{self.USER}@127.0.0.1:{self.port}"

    def settings(self, **more):
        """The [Channels] lines that point korvane at this broker."""
        lines = [f"mqtt_url = {self.url()}", f"mqtt_password = {self.PASSWORD}"]
        lines += [f"{key} = {value}" for key, value in more.items()]
        return "[Channels]\n" + "\n".join(lines) + "\n"

    def start(self):
        output = open(self.folder / "mosquitto-output.txt", "ab")
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", str(self.folder / "mosquitto.conf")],
                                        stdout=output, stderr=output)
        output.close()
        wait_until(lambda: self.process.poll() is not None or _accepts(self.port), "the broker listening")
        if self.process.poll() is not None:
            raise AssertionError((self.folder / "mosquitto-output.txt").read_text(errors="replace"))

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.process = None


class MqttSubscription:
    """mosquitto_sub on `broker` for `topic_filter`; messages() are the
    dicts {"topic", "payload", "retain", ...} in the order they came."""

    def __init__(self, broker, folder, topic_filter="#"):
        self.file = Path(folder) / f"subscription-{free_port()}.jsonl"
        output = open(self.file, "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-u", broker.USER, "-P",
             broker.PASSWORD, "-q", "1", "-t", topic_filter, "-F", "%j"], stdout=output, stderr=subprocess.DEVNULL)
        output.close()

    def messages(self):
        lines = self.file.read_text(errors="replace").splitlines()
        return [json.loads(line) for line in lines if line.endswith("}")]

    def on(self, topic):
        return [message for message in self.messages() if message["topic"] == topic]

    def payloads(self, topic):
        return [message["payload"] for message in self.on(topic)]

    def stop(self):
        stop_process(self.process)
