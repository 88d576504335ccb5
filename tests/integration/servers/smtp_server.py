"""SMTP stand-in on loopback: plain, STARTTLS or implicit TLS, optional AUTH,
recipients it refuses, and a mode that drops the connection once the message
data has arrived. Records connections, EHLOs, logins, every RCPT command and
every message (envelope, headers in order, the addresses and subject a mail
reader sees, decoded parts, the longest raw line) to the event file."""
import argparse
import asyncio
import email
import email.policy
import ssl
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

from common import Recorder, announce_port


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth", help="USER:PASSWORD the server requires")
    parser.add_argument("--refuse", action="append", default=[], help="recipient answered with 550")
    parser.add_argument("--drop-data", action="store_true", help="close instead of accepting data")
    parser.add_argument("--port", type=int, default=0, help="listen here (a server back after an outage)")
    return parser.parse_args()


def read_back(data):
    """What a modern mail reader makes of the headers: (display name, address)
    per address header, and the decoded subject."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    addresses = {}
    for name in ("From", "To"):
        if message[name] is not None:
            addresses[name] = [[entry.display_name, entry.addr_spec] for entry in message[name].addresses]
    subject = message["Subject"]
    return {"addresses": addresses, "subject": None if subject is None else str(subject)}


def describe_message(data):
    message = email.message_from_bytes(data)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "header_names": list(part.keys()),
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "filename": part.get_filename(),
            "disposition": part.get("Content-Disposition"),
            "encoding": part.get("Content-Transfer-Encoding"),
            "payload_hex": payload.hex(),
        })
    return {
        "raw": data.decode("latin-1"),
        "headers": [[name, str(value)] for name, value in message.items()],
        "content_type": message.get_content_type(),
        "parts": parts,
        "longest_line": max(len(line) for line in data.split(b"\r\n")),
        **read_back(data),
    }


class Handler:
    def __init__(self, recorder, refuse, drop_data):
        self.recorder = recorder
        self.refuse = set(refuse)
        self.drop_data = drop_data

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        tls = session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None
        self.recorder.record(event="ehlo", host=hostname, tls=tls)
        session.host_name = hostname  # a handler's EHLO hook owns this
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.recorder.record(event="rcpt", address=address)
        if address in self.refuse:
            self.recorder.record(event="refused", address=address)
            return "550 5.1.1 Recipient refused by test server"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.drop_data:
            self.recorder.record(event="dropped", rcpt_tos=envelope.rcpt_tos)
            server.transport.abort()
            return "421 closing"
        self.recorder.record(event="message", received_at=time.time(), mail_from=envelope.mail_from,
                             rcpt_tos=envelope.rcpt_tos,
                             **describe_message(envelope.original_content or envelope.content))
        return "250 OK"


class RecordingSMTP(SMTP):
    recorder = None

    def connection_made(self, transport):
        # STARTTLS calls this a second time for the upgraded transport.
        if self._original_transport is None:
            self.recorder.record(event="connect")
        super().connection_made(transport)


def main():
    arguments = parse_arguments()
    recorder = Recorder(arguments.events)
    RecordingSMTP.recorder = recorder
    handler = Handler(recorder, arguments.refuse, arguments.drop_data)

    context = None
    if arguments.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(arguments.cert, arguments.key)

    options = {}
    if arguments.auth:
        user, password = arguments.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and auth_data.login.decode() == user and auth_data.password.decode() == password)
            recorder.record(event="login", mechanism=mechanism, ok=ok,
                            user=auth_data.login.decode() if isinstance(auth_data, LoginPassword) else None)
            return AuthResult(success=ok, handled=False)  # let aiosmtpd answer 535

        options.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    if arguments.tls == "starttls":
        options.update(tls_context=context, require_starttls=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: RecordingSMTP(handler, hostname="smtp.test", **options), "127.0.0.1", arguments.port,
        ssl=context if arguments.tls == "implicit" else None))
    announce_port(arguments.ready, server.sockets[0].getsockname()[1])
    loop.run_forever()


if __name__ == "__main__":
    main()
