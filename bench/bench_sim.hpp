// bench_sim.hpp — starting the game simulator for a benchmark: fork and exec fm.exe (named so in
// its argument list) with stdin and stdout on pipes, wait for its "ready" line, and stop it again
// (stdin closed, SIGTERM, reaped).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A started process: its id and the write end of its stdin (closing it ends the simulator).
struct Started {
  pid_t pid = -1;
  int stdin_fd = -1;
};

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

// Starts `path` as "fm.exe" with `args` and waits up to `ready_seconds` for "ready" on its
// stdout; none when it fails or is late.
inline std::optional<Started> start_simulator(const std::string& path,
                                              const std::vector<std::string>& args,
                                              int ready_seconds) {
  if (path.empty() || !std::filesystem::exists(path)) return std::nullopt;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> argv{const_cast<char*>("fm.exe")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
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
