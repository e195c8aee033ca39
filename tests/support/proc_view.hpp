// proc_view.hpp — what tests see of another process through /proc: its memory map lines, its
// memory (read through /proc/PID/mem, independently of the program under test), its thread
// state and its command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct MapsLine {
  std::uint64_t lo = 0, hi = 0, offset = 0;
  std::string perms, path;  // path empty for anonymous memory
};

// The lines of /proc/PID/maps (of /proc/PID/task/TID/maps when `tid` is given).
std::vector<MapsLine> maps_of(pid_t pid, pid_t tid = 0);
// `len` bytes at `addr`, read through /proc/PID/mem; empty when they cannot all be read.
std::vector<std::uint8_t> read_memory(pid_t pid, std::uint64_t addr, std::size_t len);
// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...); '?' when unreadable.
char process_state(pid_t pid);
// The live threads of the process (/proc/PID/task), state Z left out.
std::vector<pid_t> live_tasks(pid_t pid);
// The first word of /proc/PID/cmdline.
std::string first_word_of_cmdline(pid_t pid);
// /proc/PID/comm without the line end.
std::string comm_of(pid_t pid);

}  // namespace test_support
