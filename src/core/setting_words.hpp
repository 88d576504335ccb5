// What the words of config.cfg's string options mean. Settings keep each
// word as the file spells it (the settings page shows it and a save writes it
// back unchanged); the code that acts on an option asks here what it means,
// so each word is compared in one place.
#pragma once

#include <string_view>

namespace korvane {

// email_security: "SSL" is TLS from the first byte, "STARTTLS" an upgrade
// the server must grant; any other word sends in the clear.
enum class EmailSecurity { starttls, ssl, none };
EmailSecurity email_security_named(std::string_view word);

// email_send_sequential: "Verizon" sends every recipient at a carrier's
// text-message gateway an e-mail of its own, "all" every recipient; any
// other word sends one e-mail to all.
enum class SendingOrder { together, gateways_apart, each_apart };
SendingOrder sending_order_named(std::string_view word);

// audio_channel (and the --channel options): "left" and "right" take one
// channel of a stereo input, any other word the mono input (of a file: the
// average of its channels, as a one-channel capture of it hears them).
enum class AudioChannel { left, right, mono };
AudioChannel audio_channel_named(std::string_view word);

// Capture channels the channel needs: two for left and right, else one.
int capture_channels(AudioChannel channel);

}  // namespace korvane
