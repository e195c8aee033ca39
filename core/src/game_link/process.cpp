// process.cpp — finding and attaching to the game over any `ProcessBackend`: the name matching
// shared by `attach_game` and `find_game_process` (so both name the same process, and for a chosen
// game the same run of it), the exact failure texts, the two reads every decoder uses and the
// memory writer of the editing jobs. Callers run on the blocking pool; a job attaches, reads and
// releases, keeping nothing (the chosen game's binding is the backend's).
#include "fm_core/game_link/process.hpp"

#include <algorithm>

#include "fm_core/game_link/pe.hpp"
#include "fm_core/game_link/rtti.hpp"

namespace fm_core {
namespace {

std::uint8_t ascii_lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// How many bytes at s[i] form one unit of decoding: a whole valid UTF-8 sequence (valid = true),
// or the maximal prefix of one that breaks off (valid = false), which becomes one U+FFFD.
struct Utf8Unit {
  std::size_t length;
  bool valid;
};
Utf8Unit utf8_unit(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {k, false};
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false};
  }
  return {len, true};
}

// The first process in list order that is the game, or the chosen process when it is listed and
// is the game (whichever process holds its id now); pid 0 counts as none.
std::optional<std::uint32_t> find_game_pid(ProcessBackend& backend) {
  const ChosenGame* chosen = backend.chosen_game();
  if (chosen && chosen->pid() == 0) return std::nullopt;
  auto list = backend.list_processes();
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    if (chosen && entry.pid != chosen->pid()) continue;
    if (is_game_process(entry)) {
      if (entry.pid == 0) return std::nullopt;
      return entry.pid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string sanitize_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const Utf8Unit unit = utf8_unit(raw, i);
    if (unit.valid) {
      out.append(raw.substr(i, unit.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += unit.length;
  }
  return out;
}

bool name_matches(std::string_view name, std::string_view expected) {
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(static_cast<std::uint8_t>(name[i])) !=
        ascii_lower(static_cast<std::uint8_t>(expected[i]))) {
      return false;
    }
  }
  return true;
}

bool is_game_process(const ProcessEntry& entry) {
  if (name_matches(sanitize_utf8(entry.image_name), kGameProcessName)) return true;
  const std::string_view command = entry.command;
  const auto slash = command.find_last_of("/\\");
  const std::string_view file =
      slash == std::string_view::npos ? command : command.substr(slash + 1);
  return name_matches(sanitize_utf8(file), kGameProcessName);
}

// ---- ProcessHandle defaults -------------------------------------------------------------------

std::vector<MemoryRegion> ProcessHandle::regions() const {
  std::vector<MemoryRegion> out;
  std::uint64_t addr = 0;
  while (addr <= kUserSpaceTop) {
    auto region = query_region(addr);
    if (!region || region->size == 0) break;
    out.push_back(*region);
    const std::uint64_t next = region->base + region->size;
    if (next <= addr) break;  // a region that does not move the walk on ends it
    addr = next;
  }
  return out;
}

std::size_t ProcessHandle::read_spans(std::span<const ReadSpan> spans) const {
  std::size_t done = 0;
  for (const auto& s : spans) {
    if (!read(s.addr, s.out)) break;
    ++done;
  }
  return done;
}

// ---- GameProcess ------------------------------------------------------------------------------

GameProcess::GameProcess(std::unique_ptr<ProcessHandle> handle, std::string path,
                         std::optional<std::string> product_version, std::uint64_t base)
    : dll_path(std::move(path)),
      version(std::move(product_version)),
      module_base(base),
      pid(handle ? handle->pid() : 0),
      handle_(std::move(handle)) {}

Status GameProcess::read(std::uint64_t addr, std::span<std::byte> out) const {
  if (!handle_) return fail("process closed");
  return handle_->read(addr, out);
}

Result<GameProcess> attach_game(ProcessBackend& backend) {
  const std::string not_running = std::string(kGameProcessName) + " is not running";
  // A chosen game is known by its creation time as well as its id: the lookup checks that the
  // process at the id is the one bound to, and the handle opened below must be of that process.
  std::optional<std::uint32_t> pid;
  std::optional<GameSession> chosen;
  if (backend.chosen_game() != nullptr) {
    chosen = find_game_process(backend);
    if (chosen) pid = chosen->pid;
  } else {
    pid = find_game_pid(backend);
  }
  if (!pid) return fail(not_running);

  auto modules = backend.list_modules(*pid);
  if (!modules) return fail("module snapshot failed");
  const ModuleEntry* module = nullptr;
  for (const auto& m : *modules) {
    if (name_matches(sanitize_utf8(m.name), kGameModuleName)) {
      module = &m;
      break;
    }
  }
  if (module == nullptr || module->base == 0) {
    return fail(std::string(kGameModuleName) + " not loaded (is a save loaded?)");
  }

  auto handle = backend.open_process(*pid, ProcessAccess::kQueryRead);
  if (!handle) return fail("OpenProcess failed");
  if (chosen) {
    const auto started = (*handle)->creation_time();
    if (!started || *started != chosen->started) return fail(not_running);  // the id was reused
  }
  // Listing a process's map needs fewer rights than reading its memory (Yama ptrace_scope 1):
  // the module's first bytes prove the handle can read.
  std::byte probe[2];
  if (!(*handle)->read(module->base, probe)) return fail("OpenProcess failed");
  std::string path = sanitize_utf8(module->path);
  auto version = file_product_version(path);
  return GameProcess(std::move(*handle), std::move(path), std::move(version), module->base);
}

Result<GameConnection> connect_game(ProcessBackend& backend) {
  auto game = attach_game(backend);
  if (!game) return fail("not_connected");
  auto rva = vtable_rva(game->dll_path, kPlayerClass);
  if (!rva) return fail("not_connected");  // the process closes with `game`
  const std::uint64_t vtable = game->module_base + *rva;
  return GameConnection(std::move(*game), vtable);
}

std::optional<GameSession> find_game_process(ProcessBackend& backend) {
  auto pid = find_game_pid(backend);
  if (!pid) return std::nullopt;
  auto handle = backend.open_process(*pid, ProcessAccess::kQueryLimited);
  if (!handle) return std::nullopt;
  auto started = (*handle)->creation_time();
  if (!started) return std::nullopt;
  const GameSession found{*started, *pid};
  // The first lookup that finds the chosen game binds the run to that process.
  ChosenGame* chosen = backend.chosen_game();
  if (chosen && !chosen->admits(found)) return std::nullopt;
  return found;
}

Result<GameProcess> attach_game() { return attach_game(system_process_backend()); }
Result<GameConnection> connect_game() { return connect_game(system_process_backend()); }
std::optional<GameSession> find_game_process() {
  return find_game_process(system_process_backend());
}

std::optional<std::vector<std::byte>> read_bytes(const GameProcess& game, std::uint64_t addr,
                                                 std::size_t length) {
  std::vector<std::byte> out(length);
  if (!game.read(addr, out)) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> read_u64(const GameProcess& game, std::uint64_t addr) {
  auto v = game.MemoryReader::read_u64(addr);
  if (!v) return std::nullopt;
  return *v;
}

Result<MemoryWriter> open_write_handle(const GameProcess& game) {
  if (!game.is_open()) return fail("OpenProcess (write) failed");
  auto writer = game.handle().open_writer();
  if (!writer) return fail("OpenProcess (write) failed");
  return MemoryWriter(std::move(*writer));
}

bool write_bytes(MemoryWriter& writer, std::uint64_t addr, std::span<const std::byte> data) {
  if (!writer.is_open()) return false;
  auto written = writer.get()->write(addr, data);
  return written && *written == data.size();
}

void close_write_handle(MemoryWriter& writer) noexcept { writer.close(); }
void drop_game_process(GameProcess& game) noexcept { game.close(); }

}  // namespace fm_core
