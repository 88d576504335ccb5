// The error box: a modal message box with a title, a text and one button
// that closes it, for warnings the operator should see while the program
// runs ("tones.cfg warning", "Decryption Error"). Raised only when a display
// is available (ErrorWindow::create() gave a window).
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Any thread; only the calling thread waits until the operator closes the
// box, everything else goes on.
// - On the GTK thread (start-up, before the tray's loop runs, or inside the
//   loop) the box runs its own nested loop until it is closed.
// - On another thread the box is built on the GTK thread's running loop and
//   the caller waits for its answer; the loop keeps serving the tray and
//   other boxes.
// Text that is not UTF-8 is shown with its bad bytes replaced.
void show_error_box(std::string_view title, std::string_view text);

// `text` as GTK can show it: valid UTF-8, bad bytes replaced.
std::string displayable_text(std::string_view text);

}  // namespace korvane
