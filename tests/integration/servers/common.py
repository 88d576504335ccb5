"""Helpers shared by the stand-in servers: the ready file the test waits
for, the event log (one JSON object per line) the test reads back, and an
HTTP(S) server on a free loopback port."""
import json
import os
import ssl
import threading
from http.server import ThreadingHTTPServer

_lock = threading.Lock()


class Recorder:
    def __init__(self, path):
        self.path = path

    def record(self, **event):
        line = json.dumps(event, sort_keys=True)
        with _lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(line + "\n")
            out.flush()


def announce_port(ready_path, port):
    """Written last and renamed into place, so the test never reads half a file."""
    temporary = ready_path + ".part"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump({"port": port, "pid": os.getpid()}, out)
    os.replace(temporary, ready_path)


def serve_http(handler, ready_path, cert=None, key=None):
    """Serves `handler` on a free loopback port, over TLS with `cert` and
    `key` when given, after announcing the port; never returns."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    announce_port(ready_path, server.server_address[1])
    server.serve_forever()
