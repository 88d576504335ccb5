"""The integration tests' stand-in servers (tests/integration/servers), for
end-to-end tests: aiosmtpd, pyftpdlib and the HTTPS paging-service stand-in,
each on a free loopback port, stopped by its pid; and a test certificate
authority made with openssl for the HTTPS one."""

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

SERVERS = Path(os.environ["KORVANE_TEST_SERVERS"])
READY_SECONDS = 60


class StandIn:
    """One server script; `port` once it listens, `events(kind)` what it recorded."""

    def __init__(self, script, *arguments):
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-server-"))
        ready = self.folder / "ready.json"
        self.events_file = self.folder / "events.jsonl"
        self.output = open(self.folder / "output.txt", "w")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", SERVERS / script, "--ready", ready, "--events", self.events_file, *arguments],
            stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + READY_SECONDS
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"{script} did not start listening")
            time.sleep(0.05)
        self.port = json.loads(ready.read_text())["port"]

    def events(self, kind=None):
        if not self.events_file.exists():
            return []
        found = [json.loads(line) for line in self.events_file.read_text().splitlines() if line]
        return [event for event in found if kind is None or event["event"] == kind]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.output.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class TestCertificates:
    """A certificate authority and a server certificate it signed for
    localhost and 127.0.0.1."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-ca-"))
        self.ca = self.folder / "ca.pem"
        self.certificate = self.folder / "server.pem"
        self.key = self.folder / "server.key"
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self.openssl("req", "-x509", *key, "-keyout", self.folder / "ca.key", "-out", self.ca, "-days", "3",
                     "-subj", "/CN=Korvane Test CA")
        self.openssl("req", *key, "-keyout", self.key, "-out", self.folder / "server.csr", "-subj", "/CN=localhost")
        (self.folder / "server.ext").write_text(
            "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        self.openssl("x509", "-req", "-in", self.folder / "server.csr", "-CA", self.ca, "-CAkey",
                     self.folder / "ca.key", "-CAcreateserial", "-out", self.certificate, "-days", "3",
                     "-extfile", self.folder / "server.ext")

    @staticmethod
    def openssl(*arguments):
        subprocess.run(["/usr/bin/openssl", *map(str, arguments)], check=True, capture_output=True)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
