"""A test certificate authority and a server certificate it signed for
localhost and 127.0.0.1, made with the openssl command; the HTTPS stand-ins
present the certificate, korvane is told to trust the authority."""

import shutil
import subprocess
import tempfile
from pathlib import Path


class TestCertificates:
    """`ca`, `certificate` and `key` are PEM files in a scratch folder that
    remove() deletes."""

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
