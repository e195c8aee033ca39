// bench_simulator.hpp — the simulated game the benchmarks read: build/fm.exe started with a
// generated world and padding, awaited until it prints "ready", ended through its stdin.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

// A started process: its id and the write end of its stdin (closing it ends the simulator).
struct Started {
  pid_t pid = -1;
  int stdin_fd = -1;
};

// Asks the process to quit, then ends and reaps it. Idempotent.
inline void stop(Started& s) {
  if (s.stdin_fd >= 0) {
    (void)!::write(s.stdin_fd, "quit\n", 5);
    ::close(s.stdin_fd);
  }
  if (s.pid > 0) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
  }
  s = {};
}

// Starts `simulator --generate players --pad-mib pad_mib` under the name fm.exe and waits for
// "ready" on its stdout; none when it fails or is later than `ready_seconds`.
inline std::optional<Started> start_simulator(const std::string& simulator, unsigned players,
                                              unsigned pad_mib, int ready_seconds) {
  if (simulator.empty() || !std::filesystem::exists(simulator)) return std::nullopt;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    const std::string count = std::to_string(players), pad = std::to_string(pad_mib);
    ::execl(simulator.c_str(), "fm.exe", "--generate", count.c_str(), "--pad-mib", pad.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  Started s{pid, in[1]};
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ready_seconds);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(out[0], &c, 1);
    if (n <= 0) break;
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line == "ready") {
      ::close(out[0]);
      return s;
    }
    line.clear();
  }
  ::close(out[0]);
  stop(s);
  return std::nullopt;
}

}  // namespace bench
