"""The SMTP stand-in of smtp_server.py, busy for a moment: the first
`--busy-messages` messages are answered 451 after their data arrived (and
recorded as "busy"), every later one is accepted as smtp_server.py does."""
import sys

import smtp_server


def busy_count():
    """Takes --busy-messages N out of the arguments smtp_server.py reads."""
    arguments = sys.argv[1:]
    if "--busy-messages" not in arguments:
        return 0
    at = arguments.index("--busy-messages")
    count = int(arguments[at + 1])
    sys.argv = [sys.argv[0], *arguments[:at], *arguments[at + 2:]]
    return count


class BusyHandler(smtp_server.Handler):
    busy_left = 0

    async def handle_DATA(self, server, session, envelope):
        if BusyHandler.busy_left > 0:
            BusyHandler.busy_left -= 1
            self.recorder.record(event="busy", rcpt_tos=envelope.rcpt_tos)
            return "451 4.3.0 Busy, try again later"
        return await super().handle_DATA(server, session, envelope)


if __name__ == "__main__":
    BusyHandler.busy_left = busy_count()
    smtp_server.Handler = BusyHandler
    smtp_server.main()
