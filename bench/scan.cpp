// scan.cpp — bench_scan: how fast the player object scan goes compared with only reading the same
// memory. Starts the simulated game (fm.exe --generate 200000 --pad-mib 2048), waits for its
// "ready" line, attaches to that process, finds the player class's table through the module
// file's type information, then times, over the same regions, reads alone and reads with the
// search, in turn for a few passes after a warm-up pass (best pass of each). Prints the figures; asserts nothing.
//
//   bench_scan [PATH/TO/fm.exe] [--players N] [--pad-mib M] [--child-mib M]
//
// Without a simulator (none found, or not ready in time) it forks a child that holds
// --child-mib MiB with planted words and reports the figures for that child instead.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/game_link/process.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"

#include "bench_simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string simulator;
  unsigned players = 200000;
  unsigned pad_mib = 2048;
  unsigned child_mib = 2048;
  int ready_seconds = 300;
};

using bench::Started;
using bench::stop;

std::optional<Started> start_simulator(const Options& o) {
  return bench::start_simulator(o.simulator, o.players, o.pad_mib, o.ready_seconds);
}

// A child holding `mib` MiB of touched memory with a planted word every 9973 words. The child
// builds it after the fork, so this process's peak resident size stays its own.
Started start_child(unsigned mib, std::uint64_t value) {
  int in[2], ready[2];
  if (::pipe(in) != 0 || ::pipe(ready) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(in[1]);
    ::close(ready[0]);
    const std::size_t bytes = std::size_t{mib} << 20;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) ::_exit(1);
    auto* words = static_cast<std::uint64_t*>(p);
    for (std::size_t i = 0; i < bytes / 8; ++i) words[i] = i * 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < bytes / 8; i += 9973) words[i] = value;
    (void)!::write(ready[1], "r", 1);
    char c;
    while (::read(in[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(in[0]);
  ::close(ready[1]);
  char c = 0;
  const bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  Started s{pid, in[1]};
  if (!ok) stop(s);
  return s;
}

struct Target {
  std::unique_ptr<fm_core::ProcessHandle> handle;
  std::uint64_t value = 0;
  std::string what;
};

std::optional<Target> attach_simulator(pid_t pid) {
  auto& backend = fm_core::system_process_backend();
  auto modules = backend.list_modules(static_cast<std::uint32_t>(pid));
  if (!modules) return std::nullopt;
  for (const auto& m : *modules) {
    if (!fm_core::name_matches(m.name, fm_core::kGameModuleName)) continue;
    auto rva = fm_core::vtable_rva(m.path, fm_core::kPlayerClass);
    auto handle = backend.open_process(static_cast<std::uint32_t>(pid), fm_core::ProcessAccess::kQueryRead);
    if (!rva || !handle) return std::nullopt;
    return Target{std::move(*handle), m.base + *rva, "simulator"};
  }
  return std::nullopt;
}

struct Pass {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::size_t hits = 0;
};

Pass timed(const fm_core::ProcessHandle& proc, const std::vector<fm_core::MemoryRegion>& regions,
           std::uint64_t value, unsigned threads, bool search) {
  fm_core::ScanStats stats;
  const auto t0 = Clock::now();
  const auto hits = fm_core::find_instances_in(proc, regions, value, {.threads = threads, .search = search}, &stats);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return {s, stats.bytes_read, hits.size()};
}

// The best of `passes` timed passes of reads alone and of reads with the search, taken in turn so
// that a change in the machine's load touches both alike.
std::pair<Pass, Pass> best_of(int passes, const fm_core::ProcessHandle& proc,
                              const std::vector<fm_core::MemoryRegion>& regions, std::uint64_t value,
                              unsigned threads) {
  Pass raw, scan;
  for (int i = 0; i < passes; ++i) {
    const Pass r = timed(proc, regions, value, threads, false);
    const Pass s = timed(proc, regions, value, threads, true);
    if (i == 0 || r.seconds < raw.seconds) raw = r;
    if (i == 0 || s.seconds < scan.seconds) scan = s;
  }
  return {raw, scan};
}

double gbps(const Pass& p) { return p.seconds > 0 ? p.bytes / p.seconds / 1e9 : 0; }

Options parse(int argc, char** argv) {
  Options o;
  const std::filesystem::path self = std::filesystem::absolute(argv[0]);
  o.simulator = (self.parent_path().parent_path() / "fm.exe").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? static_cast<unsigned>(std::stoul(argv[++i])) : 0u; };
    if (a == "--players") o.players = next();
    else if (a == "--pad-mib") o.pad_mib = next();
    else if (a == "--child-mib") o.child_mib = next();
    else if (a == "--ready-seconds") o.ready_seconds = static_cast<int>(next());
    else o.simulator = a;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::optional<Target> target;
  Started started;
  const auto t0 = Clock::now();
  if (auto sim = start_simulator(o)) {
    started = *sim;
    target = attach_simulator(sim->pid);
    if (!target) stop(started);
    std::printf("simulator %s ready in %.1f s (%u players, pad %u MiB)\n", o.simulator.c_str(),
                std::chrono::duration<double>(Clock::now() - t0).count(), o.players, o.pad_mib);
  }
  if (!target) {
    const std::uint64_t value = 0x0000'7FF6'1234'5678ULL;
    started = start_child(o.child_mib, value);
    auto handle = fm_core::system_process_backend().open_process(static_cast<std::uint32_t>(started.pid),
                                                                 fm_core::ProcessAccess::kQueryRead);
    if (started.pid <= 0 || !handle) {
      std::fprintf(stderr, "bench_scan: no simulator and no child to scan\n");
      stop(started);
      return 1;
    }
    target = Target{std::move(*handle), value, "child holding " + std::to_string(o.child_mib) + " MiB"};
    std::printf("no simulator ready: scanning a %s\n", target->what.c_str());
  }

  const auto& proc = *target->handle;
  const auto regions = fm_core::scan_regions(proc);
  std::uint64_t region_bytes = 0;
  for (const auto& r : regions) region_bytes += r.size;

  (void)timed(proc, regions, target->value, 0, false);  // warm the target and our buffers
  const auto [raw, scan] = best_of(5, proc, regions, target->value, 0);
  const auto [raw1, scan1] = best_of(5, proc, regions, target->value, 1);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("target             %s, pid %d\n", target->what.c_str(), started.pid);
  std::printf("regions            %zu, %.1f MiB committed readable\n", regions.size(), region_bytes / 1048576.0);
  std::printf("bytes scanned      %llu (%.1f MiB)\n", static_cast<unsigned long long>(scan.bytes),
              scan.bytes / 1048576.0);
  std::printf("hits               %zu\n", scan.hits);
  std::printf("scan               %.2f GB/s (%.3f s)\n", gbps(scan), scan.seconds);
  std::printf("raw read           %.2f GB/s (%.3f s), the same reads by the same readers, no search\n",
              gbps(raw), raw.seconds);
  std::printf("scan / raw         %.2f\n", gbps(raw) > 0 ? gbps(scan) / gbps(raw) : 0.0);
  std::printf("one reader: scan   %.2f GB/s (reader + searcher), raw read %.2f GB/s, ratio %.2f\n",
              gbps(scan1), gbps(raw1), gbps(raw1) > 0 ? gbps(scan1) / gbps(raw1) : 0.0);
  std::printf("scan / best raw    %.2f\n", gbps(scan) / std::max({gbps(raw), gbps(raw1), 1e-9}));
  std::printf("peak resident      %.1f MiB (this process)\n", usage.ru_maxrss / 1024.0);
  stop(started);
  return 0;
}
