// process_linux.cpp — the game link's operating-system services on Linux, where the game runs
// under Wine: the process list from /proc/PID/stat (the thread name, "fm.exe" unless the game
// renames its main thread) and /proc/PID/cmdline (the program as started, a Windows path under
// Wine), modules and regions from the memory map (proc_maps.hpp: Wine maps only some pages of a DLL
// from its file, so the base and size come from the PE headers in memory), the creation time from
// /proc/PID/stat, memory through process_vm_readv and process_vm_writev (/proc/PID/mem when those
// calls do not exist). Mapped ranges are committed regions, gaps are free; a mapping is readable
// when it has the 'r' permission; there are no guard pages.
//
// A process counts as exited only when none of its tasks lives: under Wine the leader becomes a
// zombie when the game's main thread ends while other threads run on. Map, command line and
// memory are then reached through a live task (linux_tasks.hpp); the pid and start time stay the
// game's identity.
//
// Each open handle keeps a pidfd. A writer checks through it, before every write, that the process
// it was opened for is still the one behind the id, so a reused id never receives game bytes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstring>

#include "fm_core/game_link/proc_maps.hpp"
#include "fm_core/game_link/process.hpp"
#include "linux_tasks.hpp"

namespace fm_core {
namespace {

using linux_tasks::parse_stat_head;
using linux_tasks::proc_path;
using linux_tasks::task_path;
using linux_tasks::TaskRoute;

constexpr std::size_t kMaxIovecs = 1024;  // IOV_MAX
constexpr std::uint64_t kAddressSpaceEnd = kUserSpaceTop + 2;  // one past 0x7FFF'FFFF'FFFF

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T v{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The start time of the process in clock ticks after boot (field 22 of /proc/PID/stat).
std::optional<std::uint64_t> start_ticks(std::uint32_t pid) {
  auto stat = linux_tasks::read_text_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');  // the name may hold blanks and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  // Fields 3 onwards; the start time is the 20th of them.
  for (int field = 3;; ++field) {
    const auto begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const auto end = std::min(rest.find(' '), rest.size());
    if (field == 22) return parse_number<std::uint64_t>(rest.substr(0, end));
    rest.remove_prefix(end);
  }
}

// The boot time in whole UNIX seconds. The kernel derives it from the clock and can move it by a
// second when the clock is adjusted, so it is read once: creation times must stay stable.
std::optional<std::uint64_t> boot_time_seconds() {
  static const std::optional<std::uint64_t> boot = []() -> std::optional<std::uint64_t> {
    auto stat = linux_tasks::read_text_file("/proc/stat");
    if (!stat) return std::nullopt;
    const auto at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + 7;
    const auto end = stat->find('\n', begin);
    return parse_number<std::uint64_t>(std::string_view(*stat).substr(begin, end - begin));
  }();
  return boot;
}

std::optional<std::uint64_t> ticks_to_filetime(std::uint64_t ticks) {
  const auto boot = boot_time_seconds();
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0) return std::nullopt;
  const std::uint64_t per_tick = 10'000'000 / static_cast<std::uint64_t>(hz);
  return static_cast<std::uint64_t>(kFiletimeUnixEpoch) + *boot * 10'000'000 + ticks * per_tick;
}

int pidfd_open(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

// True while the process behind the pidfd has not been reaped (so its id cannot be reused).
bool pidfd_alive(int pidfd) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0u) == 0) return true;
  return errno == EPERM;  // it exists, we may only not signal it
}

std::uint32_t protection_of(const std::array<char, 4>& perms) {
  const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (r && x) return w ? protection::kExecuteReadWrite : protection::kExecuteRead;
  if (r) return w ? protection::kReadWrite : protection::kReadOnly;
  if (x) return protection::kExecute;
  return protection::kNoAccess;
}

// The map of the process behind `route`; an empty text means the task ended meanwhile.
Result<std::vector<MapsEntry>> read_maps(const TaskRoute& route) {
  auto text = route.read_file("maps", true);
  if (!text) return fail(std::move(text).error());
  return parse_maps(*text);
}

// Reads exactly out.size() bytes at `addr` (one process_vm_readv through the route's task).
Status vm_read(const TaskRoute& route, int memfd, std::uint64_t addr, std::span<std::byte> out) {
  iovec local{out.data(), out.size()};
  iovec remote{reinterpret_cast<void*>(addr), out.size()};
  const ssize_t n = route.syscall(
      [&](pid_t tid) { return ::process_vm_readv(tid, &local, 1, &remote, 1, 0); });
  if (n >= 0) {
    if (static_cast<std::size_t>(n) == out.size()) return ok();
    return fail("short read");
  }
  if (errno != ENOSYS || memfd < 0) return fail(std::strerror(errno));
  // No process_vm_readv on this kernel: the memory file gives the same bytes.
  const ssize_t m = ::pread(memfd, out.data(), out.size(), static_cast<off_t>(addr));
  if (m >= 0 && static_cast<std::size_t>(m) == out.size()) return ok();
  return fail(m < 0 ? std::strerror(errno) : "short read");
}

// Reads the memory behind a route; what `modules_in_maps` reads the header pages through.
class RouteReader final : public MemoryReader {
 public:
  explicit RouteReader(const TaskRoute& route) : route_(route) {}
  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    return vm_read(route_, -1, addr, out);
  }

 private:
  const TaskRoute& route_;
};

class LinuxWriter final : public ProcessWriter {
 public:
  LinuxWriter(std::uint32_t pid, std::uint32_t tid, UniqueFd pidfd, std::uint64_t ticks)
      : route_(pid, tid), pidfd_(std::move(pidfd)), ticks_(ticks) {}

  Result<std::size_t> write(std::uint64_t addr, std::span<const std::byte> data) override {
    if (!same_process() || !route_.settle()) return fail("process gone");
    iovec local{const_cast<std::byte*>(data.data()), data.size()};
    iovec remote{reinterpret_cast<void*>(addr), data.size()};
    const ssize_t n = route_.syscall(
        [&](pid_t tid) { return ::process_vm_writev(tid, &local, 1, &remote, 1, 0); });
    if (n < 0) return fail(std::strerror(errno));
    return static_cast<std::size_t>(n);
  }

 private:
  bool same_process() const {
    if (pidfd_.valid()) return pidfd_alive(pidfd_.get());
    // Without pidfds: the id must still belong to a process that started at the same tick.
    return start_ticks(route_.pid()) == ticks_;
  }

  TaskRoute route_;
  UniqueFd pidfd_;
  std::uint64_t ticks_;
};

class LinuxProcess final : public ProcessHandle {
 public:
  LinuxProcess(std::uint32_t pid, std::uint32_t tid, UniqueFd pidfd, UniqueFd memfd,
               std::uint64_t ticks)
      : route_(pid, tid), pidfd_(std::move(pidfd)), memfd_(std::move(memfd)), ticks_(ticks) {}

  std::uint32_t pid() const override { return route_.pid(); }

  Result<std::uint64_t> creation_time() const override {
    auto t = ticks_to_filetime(ticks_);
    if (!t) return fail("creation time unavailable");
    return *t;
  }

  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    return vm_read(route_, memfd_.get(), addr, out);
  }

  std::vector<MemoryRegion> regions() const override {
    std::vector<MemoryRegion> out;
    auto maps = read_maps(route_);
    if (!maps) return out;
    std::uint64_t cursor = 0;
    for (const auto& m : *maps) {
      if (m.start < cursor || m.start >= kAddressSpaceEnd) continue;
      if (m.start > cursor) out.push_back({cursor, m.start - cursor, RegionState::kFree, 0});
      const std::uint64_t end = std::min(m.end, kAddressSpaceEnd);
      out.push_back({m.start, end - m.start, RegionState::kCommit, protection_of(m.perms)});
      cursor = end;
    }
    if (cursor < kAddressSpaceEnd) {
      out.push_back({cursor, kAddressSpaceEnd - cursor, RegionState::kFree, 0});
    }
    return out;
  }

  std::optional<MemoryRegion> query_region(std::uint64_t addr) const override {
    if (addr > kUserSpaceTop) return std::nullopt;
    for (const auto& r : regions()) {
      if (addr >= r.base && addr - r.base < r.size) return r;
    }
    return std::nullopt;
  }

  std::size_t read_spans(std::span<const ReadSpan> spans) const override {
    iovec local[kMaxIovecs];
    iovec remote[kMaxIovecs];
    std::size_t done = 0;
    while (done < spans.size()) {
      const std::size_t batch = std::min(kMaxIovecs, spans.size() - done);
      for (std::size_t i = 0; i < batch; ++i) {
        const ReadSpan& s = spans[done + i];
        local[i] = {s.out.data(), s.out.size()};
        remote[i] = {reinterpret_cast<void*>(s.addr), s.out.size()};
      }
      const ssize_t n = route_.syscall(
          [&](pid_t tid) { return ::process_vm_readv(tid, local, batch, remote, batch, 0); });
      if (n < 0) {
        if (errno == ENOSYS) return done + ProcessHandle::read_spans(spans.subspan(done));
        return done;  // the first span of this batch failed
      }
      // Count the spans transferred whole; a partly read span counts as failed.
      std::size_t left = static_cast<std::size_t>(n);
      std::size_t whole = 0;
      while (whole < batch && left >= spans[done + whole].out.size()) {
        left -= spans[done + whole].out.size();
        ++whole;
      }
      done += whole;
      if (whole < batch) return done;
    }
    return done;
  }

  Result<std::unique_ptr<ProcessWriter>> open_writer() const override {
    UniqueFd dup;
    if (pidfd_.valid()) {
      dup.reset(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
      if (!dup.valid() || !pidfd_alive(dup.get())) return fail("process gone");
    } else if (start_ticks(route_.pid()) != ticks_) {
      return fail("process gone");
    }
    if (!route_.settle()) return fail("process gone");
    return std::unique_ptr<ProcessWriter>(
        new LinuxWriter(route_.pid(), route_.tid(), std::move(dup), ticks_));
  }

 private:
  TaskRoute route_;
  UniqueFd pidfd_;
  UniqueFd memfd_;
  std::uint64_t ticks_;
};

class LinuxBackend final : public ProcessBackend {
 public:
  LinuxBackend() {
    if (const auto pid = chosen_game_pid_from(std::getenv(kGamePidVariable))) {
      chosen_game_.emplace(*pid);
    }
  }

  ChosenGame* chosen_game() override { return chosen_game_ ? &*chosen_game_ : nullptr; }

  Result<std::vector<ProcessEntry>> list_processes() override {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return fail(std::strerror(errno));
    ScopeExit close_dir([dir] { ::closedir(dir); });
    std::vector<std::uint32_t> pids;
    while (const dirent* e = ::readdir(dir)) {
      if (auto pid = parse_number<std::uint32_t>(e->d_name)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<ProcessEntry> out;
    out.reserve(pids.size());
    for (std::uint32_t pid : pids) {
      auto stat = linux_tasks::read_text_file(proc_path(pid, "stat"));
      if (!stat) continue;  // gone meanwhile
      auto head = parse_stat_head(*stat);
      if (!head) continue;
      Result<std::string> cmdline = fail("no command line");
      if (!head->exited) {
        cmdline = linux_tasks::read_text_file(proc_path(pid, "cmdline"));
      } else {
        // The leader has ended; the process has exited only when no other task lives.
        auto route = TaskRoute::to(pid);
        if (!route) continue;
        cmdline = route->read_file("cmdline", true);
      }
      std::string command = cmdline ? cmdline->substr(0, cmdline->find('\0')) : std::string();
      out.push_back({pid, std::move(head->name), std::move(command)});
    }
    return out;
  }

  Result<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) override {
    auto route = TaskRoute::to(pid);
    if (!route) return fail("no such process");
    auto maps = read_maps(*route);
    if (!maps) return fail(std::move(maps).error());
    return modules_in_maps(*maps, RouteReader(*route));
  }

  Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t pid,
                                                      ProcessAccess access) override {
    if (pid == 0) return fail("no such process");
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd.valid() && errno != ENOSYS) return fail(std::strerror(errno));
    auto ticks = start_ticks(pid);
    if (!ticks) return fail("no such process");
    auto tid = linux_tasks::live_task(pid);
    if (!tid) return fail("no such process");
    UniqueFd memfd;
    if (access == ProcessAccess::kQueryRead) {
      // Opening the memory file checks the right to read the process, as a debugger needs it.
      memfd.reset(::open(task_path(pid, *tid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
      if (!memfd.valid()) return fail(std::strerror(errno));
    }
    // The start time and the memory file must belong to the process the pidfd names.
    if (pidfd.valid() && !pidfd_alive(pidfd.get())) return fail("no such process");
    return std::unique_ptr<ProcessHandle>(
        new LinuxProcess(pid, *tid, std::move(pidfd), std::move(memfd), *ticks));
  }

 private:
  std::optional<ChosenGame> chosen_game_;  // with the process it is bound to, once found
};

}  // namespace

ProcessBackend& system_process_backend() {
  static LinuxBackend backend;
  return backend;
}

}  // namespace fm_core
