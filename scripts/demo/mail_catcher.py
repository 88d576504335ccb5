"""The demo's mail server: takes every message Korvane sends on a loopback
port of its own choosing, keeps each one whole as an .eml file and prints a
line per message. On SIGTERM it prints what it received and ends.

    mail_catcher.py FOLDER PORT_FILE

It writes the port it listens on into PORT_FILE once it accepts mail.
Everything in a message comes from outside: it reaches the console only
with control characters escaped, and file names are the catcher's own."""
import asyncio
import email
import email.policy
import itertools
import os
import signal
import sys
import time
from collections import defaultdict
from pathlib import Path

from aiosmtpd.smtp import SMTP

LATEST_ATTACHMENTS_SHOWN = 3
LONGEST_SUBJECT_SHOWN = 80


def printable(text, longest=None):
    """Text safe for a terminal: control characters escaped, cut to `longest`."""
    safe = "".join(c if c.isprintable() else repr(c)[1:-1] for c in str(text))
    if longest is not None and len(safe) > longest:
        return safe[:longest - 1] + "…"
    return safe


def size_text(size):
    return f"{size} bytes" if size < 1024 else f"{round(size / 1024)} KB"


class Received:
    """What one message brought: recipients, subject, attachments."""

    def __init__(self, recipients, data):
        message = email.message_from_bytes(data, policy=email.policy.default)
        self.recipients = [printable(address) for address in recipients]
        self.subject = printable(message["Subject"] or "(no subject)", LONGEST_SUBJECT_SHOWN)
        self.attachments = [f"{printable(part.get_filename() or 'unnamed')} ({size_text(len(part.get_content()))})"
                            for part in message.iter_attachments()]

    def line(self):
        attached = "".join(f", {attachment}" for attachment in self.attachments)
        return f'{time.strftime("%H:%M:%S")}  inbox  {", ".join(self.recipients)}: "{self.subject}"{attached}'


class Catcher:
    def __init__(self, folder):
        self.folder = folder
        self.received = []

    def keep(self, data):
        """Writes the message under a name made of the time and a number."""
        stamp = time.strftime("%Y-%m-%d_%H-%M-%S")
        for number in itertools.count(1):
            try:
                with open(self.folder / f"{stamp}_{number}.eml", "xb") as out:
                    out.write(data)
                return
            except FileExistsError:
                continue

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        self.keep(data)
        received = Received(envelope.rcpt_tos, data)
        self.received.append(received)
        print(received.line(), flush=True)
        return "250 OK"

    def summary(self):
        if not self.received:
            return f"== Mail received: none (mail is kept in {self.folder}/) =="
        count = len(self.received)
        lines = [f"== Mail received: {count} {plural(count, 'message')}, kept in {self.folder}/ =="]
        messages = defaultdict(int)
        attachments = defaultdict(list)
        for received in self.received:
            for recipient in received.recipients:
                messages[recipient] += 1
                attachments[recipient] += received.attachments
        for recipient, count in messages.items():
            lines.append(f"  {recipient}: {count} {plural(count, 'message')}, {attachment_list(attachments[recipient])}")
        return "\n".join(lines)


def plural(count, noun):
    return noun if count == 1 else noun + "s"


def attachment_list(attachments):
    """The latest few attachments, and how many came before them."""
    if not attachments:
        return "no attachments"
    shown = ", ".join(attachments[-LATEST_ATTACHMENTS_SHOWN:])
    earlier = len(attachments) - LATEST_ATTACHMENTS_SHOWN
    return f"{plural(len(attachments), 'attachment')} {shown}" + (f" and {earlier} earlier" if earlier > 0 else "")


def announce_port(port_file, port):
    """Renamed into place, so the reader never sees half a number."""
    partial = port_file.with_name(port_file.name + ".part")
    partial.write_text(f"{port}\n")
    os.replace(partial, port_file)


def main():
    folder, port_file = Path(sys.argv[1]), Path(sys.argv[2])
    folder.mkdir(parents=True, exist_ok=True)
    catcher = Catcher(folder)
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(catcher, hostname="mail.demo.invalid"), "127.0.0.1", 0))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    announce_port(port_file, server.sockets[0].getsockname()[1])
    loop.run_forever()
    print("\n" + catcher.summary(), flush=True)


if __name__ == "__main__":
    main()
