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

#ifdef _WIN32
// Answers commands read from the file handle `in_handle` until "quit", the end of input or a
// read error.
void run_commands(Game& game, void* in_handle, std::ostream& out);
#else
// Answers commands read from the file descriptor `in_fd` until "quit", the end of input, a read
// error, or `stop_fd` (the read end of a pipe a signal handler writes to) becoming readable.
void run_commands(Game& game, int in_fd, int stop_fd, std::ostream& out);
#endif

}  // namespace fmsim
