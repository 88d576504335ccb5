// The GUI's remote functions: each name a page may call, bound to the
// operation of the module that owns what it touches. The arguments are
// checked before anything changes.
#pragma once

#include "ui/gui_server.hpp"

namespace korvane {

struct Program;

// `gui_port` is the port the server listens on, as send_version tells it.
RemoteFunctions remote_functions(Program& program, int gui_port);

}  // namespace korvane
