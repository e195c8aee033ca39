// control.hpp — the simulator's line commands on stdin (README.md lists them). Every command gets
// exactly one answer line, "ok ..." or "error ...". Memory is read and written through the same
// system calls another process would use on us, so a write into a read-only page is refused
// instead of crashing the simulator.
#pragma once

#include <iosfwd>
#include <string>

#include "game.hpp"

namespace fmsim {

struct Answer {
  std::string line;  // without the newline
  bool quit = false;
};

Answer answer_command(Game& game, const std::string& line);

// Answers commands from `in` until "quit", the end of input, or a failed read (a signal).
void run_commands(Game& game, std::istream& in, std::ostream& out);

}  // namespace fmsim
