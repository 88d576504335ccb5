// The operator interface's start: the GUI port probe, the GUI server with
// the remote functions, the status lines and the close callback, and the
// app-mode browser window when the operator wants one.
#pragma once

namespace korvane {

struct Program;

// The configured GUI port or the next free one up; the settings take it in
// memory, so the next save stores it.
void choose_gui_port(Program& program);

// Starts the GUI server on the chosen port as program.gui and attaches its
// status lines to the log's screen; with `window`, opens the start page in
// an app-mode browser window (silently none when no browser starts). A
// failed start is logged: Korvane monitors on without its pages.
void start_gui(Program& program, bool window);

}  // namespace korvane
