"""HTTP stand-in on loopback serving the files of one folder, recording every
request; also /slow (sends nothing for a minute), /drip (a byte a second
for ten minutes) and /endless (a body that
never ends). Used directly or as a proxy target: a request whose target is
a full URL (as a proxy receives it) is recorded with proxied=True."""
import argparse
import os
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from common import Recorder, announce_port


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--root", required=True)
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    recorder = Recorder(arguments.events)

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            proxied = self.path.startswith("http://")
            path = urlsplit(self.path).path
            recorder.record(event="request", path=path, proxied=proxied)
            if path == "/slow":
                time.sleep(60)
                return
            if path == "/drip":
                # A byte a second: never quiet long enough for a wait's time-out.
                self.send_response(200)
                self.end_headers()
                try:
                    for _ in range(600):
                        self.wfile.write(b"#")
                        self.wfile.flush()
                        time.sleep(1)
                except OSError:
                    return
                return
            if path == "/endless":
                self.send_response(200)
                self.end_headers()
                chunk = b"[Tone1]\n" * 8192
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    return
            file = os.path.join(arguments.root, os.path.basename(path))
            if not os.path.isfile(file):
                self.send_error(404)
                return
            with open(file, "rb") as source:
                data = source.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    announce_port(arguments.ready, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
