// process.hpp — the program's only door into the running game. A `ProcessBackend` gives the few
// operating-system services the game link needs (process list, module list, open, creation time,
// memory reads and writes, region queries); on top of it `attach_game`, `connect_game` and
// `find_game_process` find `fm.exe` with its `game_plugin.dll`. Two backends exist: the Linux one
// (/proc, pidfd, process_vm_readv/writev; the game runs under Wine) and a scripted one for tests,
// which can show what Linux cannot (guard pages, reserved regions, a failing read in the middle of a
// region, a short write, two processes named fm.exe).
//
// Every caller runs on a blocking worker and opens its own `GameProcess` for one job; nothing here
// is shared between jobs but the backend's binding to a chosen game (chosen_game.hpp). Game memory
// is untrusted: every read can fail, and a read that transfers fewer bytes than asked is a
// failure, never a partial result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/game_link/chosen_game.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/memory.hpp"

namespace fm_core {

inline constexpr std::string_view kGameProcessName = "fm.exe";
inline constexpr std::string_view kGameModuleName = "game_plugin.dll";
inline constexpr std::string_view kPlayerClass = "ACTUAL_PLAYER@db";
inline constexpr std::string_view kContractClass = "FULL_CONTRACT@db";
// The highest address a region walk asks about (the top of the user address space).
inline constexpr std::uint64_t kUserSpaceTop = 0x7FFF'FFFF'FFFEULL;

// ---- What the operating system reports ------------------------------------------------------

enum class RegionState : std::uint8_t { kFree, kReserve, kCommit };

// Page protection bits, with the values the game's platform uses for them.
namespace protection {
inline constexpr std::uint32_t kNoAccess = 0x01;
inline constexpr std::uint32_t kReadOnly = 0x02;
inline constexpr std::uint32_t kReadWrite = 0x04;
inline constexpr std::uint32_t kWriteCopy = 0x08;
inline constexpr std::uint32_t kExecute = 0x10;
inline constexpr std::uint32_t kExecuteRead = 0x20;
inline constexpr std::uint32_t kExecuteReadWrite = 0x40;
inline constexpr std::uint32_t kExecuteWriteCopy = 0x80;
inline constexpr std::uint32_t kGuard = 0x100;
inline constexpr std::uint32_t kNoCache = 0x200;
inline constexpr std::uint32_t kWriteCombine = 0x400;
}  // namespace protection

// One answer of a region query: the run of pages around an address that share state and protection.
struct MemoryRegion {
  std::uint64_t base = 0;
  std::uint64_t size = 0;  // bytes
  RegionState state = RegionState::kFree;
  std::uint32_t protect = 0;  // protection:: bits; 0 for free and reserved regions
  bool operator==(const MemoryRegion&) const = default;
};

// One entry of the process list, in list order. Processes that have exited (even when not yet
// reaped) are not listed; a process whose main thread has ended while other threads run on has
// not exited.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;  // raw bytes of the executable name as the system reports it
  // Raw bytes of the first word of the command line (the program as it was started, a Windows
  // path under Wine); empty when unknown.
  std::string command;
};

// One entry of a process's module list.
struct ModuleEntry {
  std::string name;        // raw bytes of the file name
  std::string path;        // raw bytes of the full path
  std::uint64_t base = 0;  // load address
  std::uint64_t size = 0;  // bytes of the image in memory
};

// What an open process handle may do.
enum class ProcessAccess : std::uint8_t {
  kQueryLimited,  // creation time only
  kQueryRead,     // creation time, region queries, memory reads
};

// One piece of a batched read: `out.size()` bytes from `addr`.
struct ReadSpan {
  std::uint64_t addr = 0;
  std::span<std::byte> out;
};

// A handle that may write into one process. It stays bound to the process it was opened for: when
// that process is gone, every write fails (a reused process id never receives the bytes).
class ProcessWriter {
 public:
  virtual ~ProcessWriter() = default;
  // Writes `data` at `addr`; gives the number of bytes written (less than data.size() on a partial
  // write) or an error.
  virtual Result<std::size_t> write(std::uint64_t addr, std::span<const std::byte> data) = 0;
};

// An open process. Reading is const and may run on several threads at once.
class ProcessHandle : public MemoryReader {
 public:
  virtual std::uint32_t pid() const = 0;
  // The process creation time in FILETIME ticks (100 ns since 1601-01-01 UTC).
  virtual Result<std::uint64_t> creation_time() const = 0;
  // The region holding `addr` (free regions for unmapped ranges); none when the query fails or
  // `addr` lies above the user address space.
  virtual std::optional<MemoryRegion> query_region(std::uint64_t addr) const = 0;
  // Every region from address 0 to the top of the user address space in ascending order, as a walk
  // of `query_region` calls gives them (next address = base + size), ending at the first failed
  // query. Backends that can list the map at once override this.
  virtual std::vector<MemoryRegion> regions() const;
  // Reads the spans in order and stops at the first one that cannot be read whole; gives how many
  // leading spans were read whole. The default makes one `read` per span.
  virtual std::size_t read_spans(std::span<const ReadSpan> spans) const;
  // Opens a writer bound to this same process (not merely to its id).
  virtual Result<std::unique_ptr<ProcessWriter>> open_writer() const = 0;
};

// The operating-system services behind the game link; injectable for tests.
class ProcessBackend {
 public:
  virtual ~ProcessBackend() = default;
  // The one process the game lookup may answer with, with its binding; none when any fm.exe may
  // be the game. It lives as long as the backend.
  virtual ChosenGame* chosen_game() { return nullptr; }
  virtual Result<std::vector<ProcessEntry>> list_processes() = 0;
  virtual Result<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) = 0;
  virtual Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t pid,
                                                              ProcessAccess access) = 0;
};

// The backend of this machine (Linux: /proc, pidfd, process_vm_readv/writev). Its only state is
// the chosen game process, read from `kGamePidVariable` once, when it is first used, and bound to
// the process first found there for the rest of the run.
ProcessBackend& system_process_backend();

// ---- The game -------------------------------------------------------------------------------

// The attached game process: the loaded game module, its product version and an open handle for
// query and read. It is the reader every decoder receives. Move-only; releasing it closes the handle.
class GameProcess : public MemoryReader {
 public:
  GameProcess() = default;
  GameProcess(std::unique_ptr<ProcessHandle> handle, std::string dll_path,
              std::optional<std::string> version, std::uint64_t module_base);
  GameProcess(GameProcess&&) noexcept = default;
  GameProcess& operator=(GameProcess&&) noexcept = default;

  std::string dll_path;                // full path of game_plugin.dll as the module list gives it
  std::optional<std::string> version;  // its ProductVersion, trimmed; none when unusable
  std::uint64_t module_base = 0;       // load address of game_plugin.dll
  std::uint32_t pid = 0;

  bool is_open() const noexcept { return handle_ != nullptr; }
  // The open handle; the process must be open.
  const ProcessHandle& handle() const { return *handle_; }
  Status read(std::uint64_t addr, std::span<std::byte> out) const override;
  // Closes the handle; later reads fail.
  void close() noexcept { handle_.reset(); }

 private:
  std::unique_ptr<ProcessHandle> handle_;
};

// A `GameProcess` plus the address of the player class's virtual table in the game process.
struct GameConnection : GameProcess {
  GameConnection() = default;
  GameConnection(GameProcess process, std::uint64_t vtable)
      : GameProcess(std::move(process)), player_vtable(vtable) {}
  std::uint64_t player_vtable = 0;
};

// The memory writer of an editing job: owns one write handle bound to the attached game process.
class MemoryWriter {
 public:
  MemoryWriter() = default;
  explicit MemoryWriter(std::unique_ptr<ProcessWriter> w) : writer_(std::move(w)) {}
  bool is_open() const noexcept { return writer_ != nullptr; }
  ProcessWriter* get() const noexcept { return writer_.get(); }
  void close() noexcept { writer_.reset(); }

 private:
  std::unique_ptr<ProcessWriter> writer_;
};

// True when `name` (raw bytes) is `expected` exactly, ASCII letters compared without case.
bool name_matches(std::string_view name, std::string_view expected);
// Raw bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view raw);
// True when the process list entry is the game: its image name, or the last path component of
// its command's first word ('/' and '\\' both separate), is fm.exe without regard to ASCII case.
bool is_game_process(const ProcessEntry& entry);

// The game lookup below answers with the first fm.exe in list order or, when the backend names a
// chosen game process, with that process only: when it is gone or is not fm.exe, the game is not
// running, whatever other fm.exe runs. The first lookup that finds the chosen process binds the
// backend to it by its creation time; a later process given the same id is not running.

// Finds fm.exe and game_plugin.dll and opens the process for query and read. The right to read is
// checked by reading the module's first bytes: a process whose map can be listed but whose
// memory cannot be read fails here, not later as an empty game. Errors (exact texts):
// "fm.exe is not running", "module snapshot failed",
// "game_plugin.dll not loaded (is a save loaded?)", "OpenProcess failed".
Result<GameProcess> attach_game(ProcessBackend& backend);
Result<GameProcess> attach_game();

// `attach_game`, then the class lookup of the player class in the module's file. Every failure
// reads "not_connected".
Result<GameConnection> connect_game(ProcessBackend& backend);
Result<GameConnection> connect_game();

// The identity of the running fm.exe (the first, or the chosen one); none when it is not running or its times cannot be
// read. One process walk, one limited open, one creation-time query: cheap enough to poll.
std::optional<GameSession> find_game_process(ProcessBackend& backend);
std::optional<GameSession> find_game_process();

// Exactly `length` bytes at `addr`, or none (a short read is none). Length 0 gives an empty buffer.
std::optional<std::vector<std::byte>> read_bytes(const GameProcess& game, std::uint64_t addr,
                                                 std::size_t length);
// The little-endian 8 bytes at `addr`, or none.
std::optional<std::uint64_t> read_u64(const GameProcess& game, std::uint64_t addr);

// Opens the memory writer for the process `game` is attached to (the same process, not merely the
// same id). Error: "OpenProcess (write) failed".
Result<MemoryWriter> open_write_handle(const GameProcess& game);
// True only when every byte was written; false for a failed or partial write or a closed writer.
// Retries nothing and reads nothing back.
bool write_bytes(MemoryWriter& writer, std::uint64_t addr, std::span<const std::byte> data);
void close_write_handle(MemoryWriter& writer) noexcept;
void drop_game_process(GameProcess& game) noexcept;

// ---- Scripted backend for tests ------------------------------------------------------------

// A process as a test describes it. Memory is sparse: bytes not planted read as zero.
struct ScriptedProcess {
  std::uint32_t pid = 0;
  std::string image_name;
  std::string command;        // first word of the command line
  std::uint64_t started = 0;  // creation time, FILETIME ticks
  bool alive = true;          // a dead process fails every read, write and open
  bool open_fails = false;    // open_process refuses this pid
  bool times_fail = false;    // creation_time fails
  bool modules_fail = false;  // list_modules fails
  std::vector<ModuleEntry> modules;
  // Regions in ascending order, not overlapping; the gaps between them are free.
  std::vector<MemoryRegion> regions;
  // Reads that touch any of these [begin, end) ranges fail.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failing_reads;
  // Region queries at or above this address fail.
  std::optional<std::uint64_t> query_fails_from;
  // When set, a write reports at most this many bytes written (and writes only those).
  std::optional<std::size_t> write_limit;
  std::map<std::uint64_t, std::byte> memory;

  void poke(std::uint64_t addr, std::span<const std::byte> bytes);
  void poke_u64(std::uint64_t addr, std::uint64_t value);
};

// A backend whose processes are scripted by the test. Thread-safe; counts the reads it serves.
class ScriptedBackend : public ProcessBackend {
 public:
  ScriptedBackend();
  ~ScriptedBackend() override;
  // Adds a process at the end of the process list and gives access to its script.
  ScriptedProcess& add_process(std::uint32_t pid, std::string image_name);
  ScriptedProcess* find(std::uint32_t pid);
  bool list_fails = false;  // list_processes fails
  // Names the chosen game process, as the variable does for the system backend.
  void choose_game(std::uint32_t pid) { chosen_.emplace(pid); }
  std::size_t reads() const;       // read calls served (single and batched spans)
  std::size_t list_calls() const;  // list_processes calls

  ChosenGame* chosen_game() override { return chosen_ ? &*chosen_ : nullptr; }
  Result<std::vector<ProcessEntry>> list_processes() override;
  Result<std::vector<ModuleEntry>> list_modules(std::uint32_t pid) override;
  Result<std::unique_ptr<ProcessHandle>> open_process(std::uint32_t pid,
                                                      ProcessAccess access) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::optional<ChosenGame> chosen_;
};

}  // namespace fm_core
