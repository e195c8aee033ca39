// process_linux.cpp — the game link's operating-system services on Linux, where the game runs
// under Wine: the process list from /proc/PID/stat (the thread name, "fm.exe" unless the game
// renames its main thread; exited processes left out) and /proc/PID/cmdline (the program as
// started, a Windows path under Wine), modules and regions from
// /proc/PID/maps, the creation time from /proc/PID/stat, memory through process_vm_readv and
// process_vm_writev (/proc/PID/mem when those calls do not exist).
//
// Wine maps only some pages of a DLL from its file, the rest anonymously, so a module's base is
// the lowest address where its file is mapped at offset 0 and its size is the SizeOfImage of the
// PE headers read from memory at that base. Mapped ranges are committed regions, gaps are free;
// a mapping is readable when it has the 'r' permission; there are no guard pages.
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
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include "fm_core/game_link/pe.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kMaxIovecs = 1024;  // IOV_MAX
constexpr std::size_t kHeaderPage = 4096;
constexpr std::uint64_t kAddressSpaceEnd = kUserSpaceTop + 2;  // one past 0x7FFF'FFFF'FFFF

std::string proc_path(std::uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The whole contents of a (proc) file, or an error with the system's text.
Result<std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(std::strerror(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T v{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The start time of the process in clock ticks after boot (field 22 of /proc/PID/stat).
std::optional<std::uint64_t> start_ticks(std::uint32_t pid) {
  auto stat = read_text_file(proc_path(pid, "stat"));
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

// The head of /proc/PID/stat: the thread name (as /proc/PID/comm gives it) and whether the
// process has exited, dead or not yet reaped (state Z or X).
struct StatHead {
  std::string name;
  bool exited = false;
};
std::optional<StatHead> parse_stat_head(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');  // the name may hold blanks and parentheses
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= stat.size()) {
    return std::nullopt;
  }
  const char state = stat[close + 2];
  return StatHead{std::string(stat.substr(open + 1, close - open - 1)),
                  state == 'Z' || state == 'X' || state == 'x'};
}

// The boot time in whole UNIX seconds. The kernel derives it from the clock and can move it by a
// second when the clock is adjusted, so it is read once: creation times must stay stable.
std::optional<std::uint64_t> boot_time_seconds() {
  static const std::optional<std::uint64_t> boot = []() -> std::optional<std::uint64_t> {
    auto stat = read_text_file("/proc/stat");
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

// One line of /proc/PID/maps.
struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  char perms[4] = {'-', '-', '-', '-'};
  std::uint64_t offset = 0;
  std::string path;  // empty for anonymous mappings
};

std::optional<Mapping> parse_maps_line(std::string_view line) {
  auto next_field = [&line]() -> std::string_view {
    const auto begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    line.remove_prefix(begin);
    const auto end = std::min(line.find(' '), line.size());
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
  };
  const std::string_view range = next_field();
  const std::string_view perms = next_field();
  const std::string_view offset = next_field();
  next_field();  // device
  next_field();  // inode
  const auto dash = range.find('-');
  if (dash == std::string_view::npos || perms.size() < 4) return std::nullopt;
  auto start = parse_number<std::uint64_t>(range.substr(0, dash), 16);
  auto end = parse_number<std::uint64_t>(range.substr(dash + 1), 16);
  auto off = parse_number<std::uint64_t>(offset, 16);
  if (!start || !end || !off || *end < *start) return std::nullopt;
  Mapping m;
  m.start = *start;
  m.end = *end;
  std::copy_n(perms.begin(), 4, m.perms);
  m.offset = *off;
  const auto path_begin = line.find_first_not_of(' ');
  if (path_begin != std::string_view::npos) m.path = std::string(line.substr(path_begin));
  return m;
}

Result<std::vector<Mapping>> read_maps(std::uint32_t pid) {
  auto text = read_text_file(proc_path(pid, "maps"));
  if (!text) return fail(std::move(text).error());
  std::vector<Mapping> out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = std::min(rest.find('\n'), rest.size());
    if (auto m = parse_maps_line(rest.substr(0, nl))) out.push_back(std::move(*m));
    rest.remove_prefix(std::min(nl + 1, rest.size()));
  }
  return out;
}

std::uint32_t protection_of(const char perms[4]) {
  const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
  if (r && x) return w ? protection::kExecuteReadWrite : protection::kExecuteRead;
  if (r) return w ? protection::kReadWrite : protection::kReadOnly;
  if (x) return protection::kExecute;
  return protection::kNoAccess;
}

// Reads exactly out.size() bytes at `addr` of process `pid` (one process_vm_readv).
Status vm_read(std::uint32_t pid, int memfd, std::uint64_t addr, std::span<std::byte> out) {
  iovec local{out.data(), out.size()};
  iovec remote{reinterpret_cast<void*>(addr), out.size()};
  const ssize_t n = ::process_vm_readv(static_cast<pid_t>(pid), &local, 1, &remote, 1, 0);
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

class LinuxWriter final : public ProcessWriter {
 public:
  LinuxWriter(std::uint32_t pid, UniqueFd pidfd, std::uint64_t ticks)
      : pid_(pid), pidfd_(std::move(pidfd)), ticks_(ticks) {}

  Result<std::size_t> write(std::uint64_t addr, std::span<const std::byte> data) override {
    if (!same_process()) return fail("process gone");
    iovec local{const_cast<std::byte*>(data.data()), data.size()};
    iovec remote{reinterpret_cast<void*>(addr), data.size()};
    const ssize_t n = ::process_vm_writev(static_cast<pid_t>(pid_), &local, 1, &remote, 1, 0);
    if (n < 0) return fail(std::strerror(errno));
    return static_cast<std::size_t>(n);
  }

 private:
  bool same_process() const {
    if (pidfd_.valid()) return pidfd_alive(pidfd_.get());
    // Without pidfds: the id must still belong to a process that started at the same tick.
    return start_ticks(pid_) == ticks_;
  }

  std::uint32_t pid_;
  UniqueFd pidfd_;
  std::uint64_t ticks_;
};

class LinuxProcess final : public ProcessHandle {
 public:
  LinuxProcess(std::uint32_t pid, UniqueFd pidfd, UniqueFd memfd, std::uint64_t ticks)
      : pid_(pid), pidfd_(std::move(pidfd)), memfd_(std::move(memfd)), ticks_(ticks) {}

  std::uint32_t pid() const override { return pid_; }

  Result<std::uint64_t> creation_time() const override {
    auto t = ticks_to_filetime(ticks_);
    if (!t) return fail("creation time unavailable");
    return *t;
  }

  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    return vm_read(pid_, memfd_.get(), addr, out);
  }

  std::vector<MemoryRegion> regions() const override {
    std::vector<MemoryRegion> out;
    auto maps = read_maps(pid_);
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
      const ssize_t n = ::process_vm_readv(static_cast<pid_t>(pid_), local, batch, remote, batch, 0);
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
    } else if (start_ticks(pid_) != ticks_) {
      return fail("process gone");
    }
    return std::unique_ptr<ProcessWriter>(new LinuxWriter(pid_, std::move(dup), ticks_));
  }

 private:
  std::uint32_t pid_;
  UniqueFd pidfd_;
  UniqueFd memfd_;
  std::uint64_t ticks_;
};

// The module's size: SizeOfImage from its PE headers in memory, else the extent of its file's
// mappings (files that are not PE images).
std::uint64_t module_size(std::uint32_t pid, std::uint64_t base, std::uint64_t mapped_end) {
  std::vector<std::byte> page(kHeaderPage);
  if (vm_read(pid, -1, base, page)) {
    if (auto headers = parse_pe_headers(page); headers && headers->size_of_image != 0) {
      return headers->size_of_image;
    }
  }
  return mapped_end - base;
}

class LinuxBackend final : public ProcessBackend {
 public:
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
      auto stat = read_text_file(proc_path(pid, "stat"));
      if (!stat) continue;  // gone meanwhile
      auto status = parse_stat_head(*stat);
      if (!status || status->exited) continue;  // an exited game is no longer the game
      auto cmdline = read_text_file(proc_path(pid, "cmdline"));
      std::string command = cmdline ? cmdline->substr(0, cmdline->find('\0')) : std::string();
      out.push_back({pid, std::move(status->name), std::move(command)});
    }
    return out;
  }

  Result<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) override {
    auto maps = read_maps(pid);
    if (!maps) return fail(std::move(maps).error());
    struct Extent {
      std::uint64_t base = 0;  // lowest address mapped from file offset 0
      bool has_base = false;
      std::uint64_t end = 0;
    };
    std::map<std::string, Extent> files;
    for (const auto& m : *maps) {
      if (m.path.empty() || m.path.front() != '/') continue;
      Extent& e = files[m.path];
      if (m.offset == 0 && (!e.has_base || m.start < e.base)) {
        e.base = m.start;
        e.has_base = true;
      }
      e.end = std::max(e.end, m.end);
    }
    std::vector<ModuleEntry> out;
    for (const auto& [path, extent] : files) {
      if (!extent.has_base) continue;
      const auto slash = path.rfind('/');
      out.push_back({path.substr(slash + 1), path, extent.base,
                     module_size(pid, extent.base, std::max(extent.end, extent.base))});
    }
    std::sort(out.begin(), out.end(),
              [](const ModuleEntry& a, const ModuleEntry& b) { return a.base < b.base; });
    return out;
  }

  Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t pid,
                                                      ProcessAccess access) override {
    if (pid == 0) return fail("no such process");
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd.valid() && errno != ENOSYS) return fail(std::strerror(errno));
    auto ticks = start_ticks(pid);
    if (!ticks) return fail("no such process");
    UniqueFd memfd;
    if (access == ProcessAccess::kQueryRead) {
      // Opening the memory file checks the right to read the process, as a debugger needs it.
      memfd.reset(::open(proc_path(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
      if (!memfd.valid()) return fail(std::strerror(errno));
    }
    // The start time and the memory file must belong to the process the pidfd names.
    if (pidfd.valid() && !pidfd_alive(pidfd.get())) return fail("no such process");
    return std::unique_ptr<ProcessHandle>(
        new LinuxProcess(pid, std::move(pidfd), std::move(memfd), *ticks));
  }
};

}  // namespace

ProcessBackend& system_process_backend() {
  static LinuxBackend backend;
  return backend;
}

}  // namespace fm_core
