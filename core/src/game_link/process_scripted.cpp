// process_scripted.cpp — a process backend whose processes a test describes: regions with any
// state and protection (guard pages and reserved ranges included), reads that fail in given
// ranges, region queries that fail, short writes, several processes of one name, a process that
// exits or is replaced by another with the same id. Reads and writes follow the rules of the
// game's platform: a range is read only when every byte of it lies in committed, readable,
// non-guard memory, and the result is all or nothing.
#include <algorithm>
#include <deque>
#include <mutex>

#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Simulates processes in memory behind the backend, handle and writer interfaces. Scripted
// processes sit in one shared state, and handles and writers hold that state plus a serial number
// rather than a pointer, so they can outlive the backend object. Each of their operations that
// touches a process locks the mutex, looks the serial up again and fails once that process is no
// longer alive, even if a newer one has the same id. Region rules are checked first, then bytes
// are copied from or into a sparse map of addresses.
struct ScriptedBackend::State {
  std::mutex mutex;
  std::deque<ScriptedProcess> processes;  // list order; a deque keeps references stable
  std::deque<std::uint64_t> serials;      // one per process: tells two runs of one id apart
  std::uint64_t next_serial = 1;
  std::size_t reads = 0;
  std::size_t list_calls = 0;

  // The process with this serial while it is alive; the caller holds the mutex.
  ScriptedProcess* live(std::uint64_t serial) {
    // The two deques run in parallel: index i in one belongs to index i in the other. Nothing is
    // removed from either, so a process that exits keeps its place and its serial still finds it,
    // with null as the answer.
    for (std::size_t i = 0; i < processes.size(); ++i) {
      if (serials[i] == serial) return processes[i].alive ? &processes[i] : nullptr;
    }
    return nullptr;
  }
};

namespace {

// Exclusive bound: a range may end exactly here, and the last free gap reported by query_region
// runs up to it.
constexpr std::uint64_t kScriptedSpaceEnd = kUserSpaceTop + 2;
constexpr std::uint32_t kReadable = 0xEE;
constexpr std::uint32_t kWritable = protection::kReadWrite | protection::kWriteCopy |
                                    protection::kExecuteReadWrite |
                                    protection::kExecuteWriteCopy;
constexpr std::uint32_t kBlocked = protection::kNoAccess | protection::kGuard;

// True when every byte of [addr, addr + len) lies in committed regions whose protection has one of
// `wanted` and none of the blocking bits.
bool range_allowed(const ScriptedProcess& p, std::uint64_t addr, std::uint64_t len,
                   std::uint32_t wanted) {
  // An empty range passes at any address, mapped or not.
  if (len == 0) return true;
  // Compares by subtraction, so a huge length cannot wrap addr + len round to a small number and
  // pass.
  if (addr > kScriptedSpaceEnd || kScriptedSpaceEnd - addr < len) return false;
  std::uint64_t cursor = addr;
  const std::uint64_t end = addr + len;
  // Walks the regions once and relies on ascending base order. With regions 0x1000-0x2000 and
  // 0x2000-0x3000, 16 bytes at 0x1ff8 move the cursor to 0x2000, then to 0x3000, which is past the
  // end 0x2008, so the range passes.
  for (const auto& r : p.regions) {
    if (r.base + r.size <= cursor) continue;
    if (r.base > cursor) return false;  // a gap
    // A blocking bit wins over a wanted one: a readable page with the guard bit is refused.
    if (r.state != RegionState::kCommit || (r.protect & kBlocked) || !(r.protect & wanted)) {
      return false;
    }
    cursor = r.base + r.size;
    if (cursor >= end) return true;
  }
  return false;
}

// Both ranges are half-open. With a failing range 0x1010-0x1020, 8 bytes at 0x1008 end at 0x1010
// and pass, while 9 bytes fail. The sum addr + len cannot wrap because read calls range_allowed
// first.
bool touches_failing(const ScriptedProcess& p, std::uint64_t addr, std::uint64_t len) {
  for (const auto& [begin, end] : p.failing_reads) {
    if (addr < end && begin < addr + len) return true;
  }
  return false;
}

class ScriptedWriter final : public ProcessWriter {
 public:
  ScriptedWriter(std::shared_ptr<ScriptedBackend::State> state, std::uint64_t serial)
      : state_(std::move(state)), serial_(serial) {}

  Result<std::size_t> write(std::uint64_t addr, std::span<const std::byte> data) override {
    std::lock_guard lock(state_->mutex);
    ScriptedProcess* p = state_->live(serial_);
    if (p == nullptr) return fail("process gone");
    if (!range_allowed(*p, addr, data.size(), kWritable)) return fail("access denied");
    // Permission was checked for the full length, so a limit shortens only a write that would have
    // succeeded. With a limit of 3, an 8-byte write stores 3 bytes and returns 3 as a success.
    const std::size_t n = std::min(data.size(), p->write_limit.value_or(data.size()));
    p->poke(addr, data.first(n));
    return n;
  }

 private:
  std::shared_ptr<ScriptedBackend::State> state_;
  std::uint64_t serial_;
};

class ScriptedHandle final : public ProcessHandle {
 public:
  ScriptedHandle(std::shared_ptr<ScriptedBackend::State> state, std::uint64_t serial,
                 std::uint32_t pid, ProcessAccess access)
      : state_(std::move(state)), serial_(serial), pid_(pid), access_(access) {}

  std::uint32_t pid() const override { return pid_; }

  Result<std::uint64_t> creation_time() const override {
    std::lock_guard lock(state_->mutex);
    ScriptedProcess* p = state_->live(serial_);
    if (p == nullptr || p->times_fail) return fail("GetProcessTimes failed");
    return p->started;
  }

  Status read(std::uint64_t addr, std::span<std::byte> out) const override {
    std::lock_guard lock(state_->mutex);
    // Counted before any check, so refused reads are in the total too.
    ++state_->reads;
    ScriptedProcess* p = state_->live(serial_);
    if (p == nullptr || access_ != ProcessAccess::kQueryRead) return fail("access denied");
    if (!range_allowed(*p, addr, out.size(), kReadable) || touches_failing(*p, addr, out.size())) {
      return fail("partial copy");
    }
    // The map holds only poked bytes; the rest of a readable range reads as zero. Failures return
    // above this line and leave the caller's buffer untouched.
    std::fill(out.begin(), out.end(), std::byte{0});
    if (out.empty()) return ok();
    const std::uint64_t end = addr + out.size();
    // Visits only stored bytes within the range: a byte poked at 0x1002 lands in out[2] of a read
    // at 0x1000.
    for (auto it = p->memory.lower_bound(addr); it != p->memory.end() && it->first < end; ++it) {
      out[it->first - addr] = it->second;
    }
    return ok();
  }

  std::optional<MemoryRegion> query_region(std::uint64_t addr) const override {
    std::lock_guard lock(state_->mutex);
    ScriptedProcess* p = state_->live(serial_);
    if (p == nullptr || access_ != ProcessAccess::kQueryRead || addr > kUserSpaceTop) {
      return std::nullopt;
    }
    if (p->query_fails_from && addr >= *p->query_fails_from) return std::nullopt;
    // Free space is not scripted but worked out from the gaps. With regions 0x1000-0x2000 and one
    // at 0x5000, a query at 0x3000 returns a free region with base 0x2000 and size 0x3000.
    std::uint64_t gap_begin = 0;
    for (const auto& r : p->regions) {
      if (addr < r.base) return MemoryRegion{gap_begin, r.base - gap_begin, RegionState::kFree, 0};
      // The line above ensures addr >= r.base, so the subtraction cannot wrap.
      if (addr - r.base < r.size) return r;
      gap_begin = r.base + r.size;
    }
    return MemoryRegion{gap_begin, kScriptedSpaceEnd - gap_begin, RegionState::kFree, 0};
  }

  Result<std::unique_ptr<ProcessWriter>> open_writer() const override {
    std::lock_guard lock(state_->mutex);
    if (state_->live(serial_) == nullptr) return fail("process gone");
    return std::unique_ptr<ProcessWriter>(new ScriptedWriter(state_, serial_));
  }

 private:
  std::shared_ptr<ScriptedBackend::State> state_;
  std::uint64_t serial_;
  std::uint32_t pid_;
  ProcessAccess access_;
};

}  // namespace

// Does no region or protection check and takes no lock; write calls it with the mutex held. Bytes
// poked outside readable regions are stored, but read refuses them.
void ScriptedProcess::poke(std::uint64_t addr, std::span<const std::byte> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) memory[addr + i] = bytes[i];
}

void ScriptedProcess::poke_u64(std::uint64_t addr, std::uint64_t value) {
  std::byte b[8];
  // Lowest byte first, as on x64: 0x0102 is stored as 02, 01, then six zeros.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::byte>(value >> (8 * i));
  poke(addr, b);
}

ScriptedBackend::ScriptedBackend() : state_(std::make_shared<State>()) {}
ScriptedBackend::~ScriptedBackend() = default;

ScriptedProcess& ScriptedBackend::add_process(std::uint32_t pid, std::string image_name) {
  std::lock_guard lock(state_->mutex);
  ScriptedProcess& p = state_->processes.emplace_back();
  // Pushed together with the process to keep the deques in step. Serials are not reused, unlike
  // process ids.
  state_->serials.push_back(state_->next_serial++);
  p.pid = pid;
  p.image_name = std::move(image_name);
  return p;
}

ScriptedProcess* ScriptedBackend::find(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  // Newest first, so a reused id gives its latest living run.
  for (auto it = state_->processes.rbegin(); it != state_->processes.rend(); ++it) {
    if (it->pid == pid && it->alive) return &*it;
  }
  return nullptr;
}

std::size_t ScriptedBackend::reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads;
}

std::size_t ScriptedBackend::list_calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->list_calls;
}

Result<std::vector<ProcessEntry>> ScriptedBackend::list_processes() {
  std::lock_guard lock(state_->mutex);
  ++state_->list_calls;
  if (list_fails) return fail("snapshot failed");
  std::vector<ProcessEntry> out;
  for (const auto& p : state_->processes) {
    if (p.alive) out.push_back({p.pid, p.image_name, p.command});
  }
  return out;
}

Result<std::vector<ModuleEntry>> ScriptedBackend::list_modules(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  for (const auto& p : state_->processes) {
    if (p.pid != pid || !p.alive) continue;
    if (p.modules_fail) return fail("snapshot failed");
    return p.modules;
  }
  return fail("no such process");
}

Result<std::unique_ptr<ProcessHandle>> ScriptedBackend::open_process(std::uint32_t pid,
                                                                     ProcessAccess access) {
  std::lock_guard lock(state_->mutex);
  for (std::size_t i = 0; i < state_->processes.size(); ++i) {
    const ScriptedProcess& p = state_->processes[i];
    if (p.pid != pid || !p.alive) continue;
    // Checked only for a living process; a dead or unknown id gives "no such process" instead.
    if (p.open_fails) return fail("access denied");
    // The handle is tied to this run by its serial. The access mode is only stored here; read and
    // query_region enforce it.
    return std::unique_ptr<ProcessHandle>(
        new ScriptedHandle(state_, state_->serials[i], pid, access));
  }
  return fail("no such process");
}

}  // namespace fm_core
