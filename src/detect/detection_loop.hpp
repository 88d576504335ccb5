// The detection loop: reads one block per pass, measures its level and,
// above the squelch threshold, estimates its frequency; it also drives the
// periodic work (tone refresh, housekeeping, heartbeat). It never returns.
#pragma once

namespace korvane {

struct Program;

[[noreturn]] void start(Program& program);

}  // namespace korvane
