"""The settings texts the tests start from: a base config.cfg, the lines
that point korvane at a mail server, and a tones.cfg section of a page."""

# custom_key is a key korvane does not know: every save must keep it.
CONFIG = """# made by Korvane's tests
[Section1]
Tone_Offset = 0
mp3_bitrate = 32k
input_device_index = 5
output_device_index = 5
audio_threshold = 300
update_interval = 60
keep_wav = 1
custom_key = kept
"""


# The two-tone page most tests play: 853.2 Hz for 1 s, then 1472.9 Hz for 3 s.
ENGINE_5 = {"section": "Tone1", "a": 853.2, "b": 1472.9}


def mail_settings(port, host="localhost", sender="monitor@korvane.test"):
    """Section1 lines that send e-mail through a plain server without login."""
    return f"""email_server = {host}
email_port = {port}
email_security = none
email_authentication = 0
email_user = monitor@korvane.test
email_from = {sender}
"""


def tone_set_text(section, description, a_hz, b_hz, a_length=1.0, b_length=3.0, **keys):
    """A tones.cfg section of a two-tone page; further keys as given."""
    lines = "".join(f"{key} = {value}\n" for key, value in keys.items())
    return f"""[{section}]
description = {description}
atone = {a_hz}
atonelength = {a_length}
btone = {b_hz}
btonelength = {b_length}
{lines}"""
