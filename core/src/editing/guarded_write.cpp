// guarded_write.cpp — checked one-byte writes with read-back and restore.
#include "fm_core/editing/guarded_write.hpp"

#include <array>

#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/game_link/player_identity.hpp"

namespace fm_core {

std::optional<std::uint8_t> read_game_byte(const GameProcess& game, std::uint64_t addr) {
  std::array<std::byte, 1> b{};
  if (!game.is_open() || !game.read(addr, b)) return std::nullopt;
  return static_cast<std::uint8_t>(b[0]);
}

bool write_game_byte(MemoryWriter& writer, std::uint64_t addr, std::uint8_t value) {
  const std::array<std::byte, 1> b{static_cast<std::byte>(value)};
  return write_bytes(writer, addr, b);
}

namespace {

WriteOutcome outcome(WriteOutcome::Kind kind, std::string text) {
  WriteOutcome o;
  o.kind = kind;
  o.text = std::move(text);
  return o;
}

// Writes `value` and reads it back; true when both worked and the byte is `value`.
bool write_and_check(const GameProcess& game, MemoryWriter& writer, std::uint64_t addr,
                     std::uint8_t value, bool& write_done) {
  write_done = write_game_byte(writer, addr, value);
  auto back = read_game_byte(game, addr);
  test_point("game_write");
  return write_done && back && *back == value;
}

}  // namespace

Result<std::uint64_t> locate_player(const GameProcess& game, std::uint64_t player_vtable,
                                    const IdentityIndex& index, const Identity& id) {
  auto addr = lookup_identity(index, id);
  if (!addr) return fail(addr.error().detail);
  switch (check_player_at(game, player_vtable, *addr, id)) {
    case PlayerCheck::vtable_mismatch: return fail("vtable mismatch");
    case PlayerCheck::identity_mismatch: return fail("identity mismatch (names or birth date)");
    case PlayerCheck::holds: break;
  }
  return *addr;
}

WriteOutcome guarded_write(const GameProcess& game, MemoryWriter& writer,
                           std::uint64_t player_vtable, const IdentityIndex& index,
                           const Edit& edit, std::uint64_t offset, std::uint8_t new_raw,
                           bool check_expected, std::uint8_t expected) {
  using K = WriteOutcome::Kind;
  const Identity id{edit.first_name, edit.last_name, edit.birth};
  auto addr = locate_player(game, player_vtable, index, id);
  if (!addr) return outcome(K::Skipped, addr.error().text());

  const std::uint64_t at = *addr + offset;
  auto current = read_game_byte(game, at);
  if (!current) return outcome(K::Failed, "cannot read current value");
  if (check_expected && *current != expected) {
    WriteOutcome o = outcome(K::Stale, {});
    o.current = *current;
    return o;
  }
  if (!check_expected && same_edit_value(edit.kind, *current, new_raw))
    return outcome(K::Skipped, "unchanged");

  bool written = false;
  if (write_and_check(game, writer, at, new_raw, written)) {
    WriteOutcome o = outcome(K::Written, {});
    o.old_raw = *current;
    o.new_raw = new_raw;
    return o;
  }
  bool restore_written = false;
  const bool restored = write_and_check(game, writer, at, *current, restore_written);
  WriteOutcome o =
      outcome(K::Failed, std::string(written ? "readback mismatch" : "write failed") +
                             "; earlier value " + (restored ? "restored" : "NOT restored"));
  o.restored = restored;
  return o;
}

ByteWritesResult write_bytes_with_restore(const GameProcess& game, MemoryWriter& writer,
                                          std::uint64_t base, std::span<const ByteWrite> writes) {
  for (std::size_t i = 0; i < writes.size(); ++i) {
    bool written = false;
    if (write_and_check(game, writer, base + writes[i].offset, writes[i].new_raw, written))
      continue;
    ByteWritesResult r;
    r.done = false;
    r.code = written ? "readback_mismatch" : "write_failed";
    for (std::size_t j = i + 1; j-- > 0;) {
      bool restore_written = false;
      if (!write_and_check(game, writer, base + writes[j].offset, writes[j].old_raw,
                           restore_written))
        r.restored = false;
    }
    return r;
  }
  return {};
}

}  // namespace fm_core
