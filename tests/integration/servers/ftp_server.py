"""FTP stand-in on loopback: one user with a home folder, recording every
connection, login and command; it can refuse the STOR of
one chosen remote name, or refuse QUIT."""
import argparse
import logging
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

from common import Recorder, announce_port


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--refuse-stor", help="remote name whose STOR gets 550")
    parser.add_argument("--refuse-quit", action="store_true", help="answer QUIT with 500")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    recorder = Recorder(arguments.events)
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(arguments.user, arguments.password, arguments.root, perm="elradfmwMT")

    class RecordingHandler(FTPHandler):
        def on_connect(self):
            recorder.record(event="connect")

        def on_login(self, username):
            recorder.record(event="login", user=username)

        def pre_process_command(self, line, cmd, arg):
            # The password stays out of the record.
            recorder.record(event="command", command=cmd, arg=None if cmd == "PASS" else arg, received_at=time.time())
            if cmd == "STOR" and arguments.refuse_stor is not None and arg == arguments.refuse_stor:
                self.respond("550 Refused by test server.")
                return
            if cmd == "QUIT" and arguments.refuse_quit:
                self.respond("500 QUIT refused by test server.")
                return
            super().pre_process_command(line, cmd, arg)

        def on_file_received(self, file):
            recorder.record(event="stored", path=os.path.relpath(file, arguments.root))

    RecordingHandler.authorizer = authorizer
    RecordingHandler.auth_failed_timeout = 0  # answer a bad password at once
    server = FTPServer(("127.0.0.1", 0), RecordingHandler)
    announce_port(arguments.ready, server.socket.getsockname()[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
