"""A GUI page's WebSocket to korvane's bridge: remote calls as the page
scripts make them, over plain HTTP or, given the certificate to trust,
over TLS."""

import json

import websocket

from .waiting import DEADLINE_SECONDS


class Page:
    """The status lines korvane pushes while a call waits for its answer
    are kept in status_lines."""

    def __init__(self, port, certificate=None):
        if certificate:
            self.socket = websocket.create_connection(f"wss://127.0.0.1:{port}/bridge",
                                                      origin=f"https://127.0.0.1:{port}", timeout=DEADLINE_SECONDS,
                                                      sslopt={"ca_certs": str(certificate)})
        else:
            self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}/bridge",
                                                      origin=f"http://127.0.0.1:{port}", timeout=DEADLINE_SECONDS)
        self.last_id = 0
        self.status_lines = []

    def call(self, fn, *args):
        self.last_id += 1
        self.socket.send(json.dumps({"id": self.last_id, "fn": fn, "args": list(args)}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.last_id:
                return message
            if message.get("fn") == "write_status_line":
                self.status_lines.extend(message["args"])

    def close(self):
        self.socket.close()
