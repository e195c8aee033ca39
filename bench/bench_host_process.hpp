// bench_host_process.hpp — a headless host started as its own process for the benchmarks that
// measure it from outside (its memory, its answers under load): by default build/tallowick-host
// beside build/bench/, with `home` as its profile, home and data folder. Reads the address line
// it prints for the port and the access token; stopped with SIGTERM.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

struct HostProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;  // 0: the host did not start
  std::string token;
};

inline std::filesystem::path default_host_program() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
         "tallowick-host";
}

inline HostProcess start_host(const std::filesystem::path& home,
                              const std::filesystem::path& program = default_host_program()) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USERPROFILE", (home / "profile").c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string prefix = "listening on http://127.0.0.1:";
  HostProcess host{pid, 0, {}};
  if (line.rfind(prefix, 0) != 0) return host;
  host.port = static_cast<std::uint16_t>(std::atoi(line.c_str() + prefix.size()));
  if (const auto at = line.find("token="); at != std::string::npos) host.token = line.substr(at + 6);
  return host;
}

inline void stop_host(const HostProcess& host) {
  if (host.pid <= 0) return;
  ::kill(host.pid, SIGTERM);
  int status = 0;
  ::waitpid(host.pid, &status, 0);
}

// A figure of the process's /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), 0 when unreadable.
inline std::uint64_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

// The CPU time (user and system) the process has used so far, in seconds; 0 when unreadable.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields 14 and 15: utime, stime
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace bench
