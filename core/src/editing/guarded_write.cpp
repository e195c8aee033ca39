// guarded_write.cpp — checked one-byte writes with read-back and restore.
#include "fm_core/editing/guarded_write.hpp"

#include <array>
#include <unordered_map>

#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/game_link/player_identity.hpp"

namespace fm_core {

// Writes single bytes into player objects of a running game, reads each one back and puts the
// earlier value back when a write does not hold. guarded_write carries one edit through locating
// the player, comparing the current byte, writing, checking and, if needed, restoring.
// write_bytes_with_restore does this for several bytes of one object and undoes them together. The
// locate functions follow the index lookup with a check of the live object, because the index
// reflects an earlier scan.
std::optional<std::uint8_t> read_game_byte(const GameProcess& game, std::uint64_t addr) {
  std::array<std::byte, 1> b{};
  if (!game.is_open() || !game.read(addr, b)) return std::nullopt;
  return static_cast<std::uint8_t>(b[0]);
}

bool write_game_byte(MemoryWriter& writer, std::uint64_t addr, std::uint8_t value) {
  const std::array<std::byte, 1> b{static_cast<std::byte>(value)};
  return write_bytes(writer, addr, b);
}

// The byte is read back even after a reported write failure, but success needs both the write and
// a matching value.
bool put_game_byte(const GameProcess& game, MemoryWriter& writer, std::uint64_t addr,
                   std::uint8_t value) {
  const bool written = write_game_byte(writer, addr, value);
  auto back = read_game_byte(game, addr);
  return written && back && *back == value;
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
  // `write_done` lets the caller tell a write that failed from one that was accepted but did not
  // leave the expected value.
  write_done = write_game_byte(writer, addr, value);
  auto back = read_game_byte(game, addr);
  test_point("game_write");
  return write_done && back && *back == value;
}

// The located address, or the text of the check that failed.
Result<std::uint64_t> located(std::uint64_t addr, PlayerCheck check) {
  switch (check) {
    case PlayerCheck::vtable_mismatch: return fail("vtable mismatch");
    case PlayerCheck::identity_mismatch: return fail("identity mismatch (names or birth date)");
    case PlayerCheck::holds: break;
  }
  return addr;
}

}  // namespace

// An address is returned only if the object there still has the player vtable and the same
// identity; otherwise the error carries the text of the step that failed.
Result<std::uint64_t> locate_player(const GameProcess& game, std::uint64_t player_vtable,
                                    const IdentityIndex& index, const Identity& id) {
  auto addr = lookup_identity(index, id);
  if (!addr) return fail(addr.error().detail);
  return located(*addr, check_player_at(game, player_vtable, *addr, id));
}

// The result has one entry per identity in the order of `ids`. Lookups run first, then all
// addresses found are checked in one batch.
std::vector<Result<std::uint64_t>> locate_players(const GameProcess& game,
                                                  std::uint64_t player_vtable,
                                                  const IdentityIndex& index,
                                                  std::span<const Identity> ids) {
  std::vector<Result<std::uint64_t>> out;
  out.reserve(ids.size());
  // Each object found is checked once, however many identities of the list lead to it (all
  // equal: the index gives an address for one identity only).
  std::vector<std::uint64_t> addrs;
  std::vector<Identity> expected;
  // Maps an address to its position in `addrs`. For the identities A, an unknown one, and A again,
  // `checked` becomes 0, npos, 0 and only one object is checked.
  std::unordered_map<std::uint64_t, std::size_t> check_of;
  std::vector<std::size_t> checked;  // per identity: its check, or npos when the lookup failed
  for (const Identity& id : ids) {
    auto addr = lookup_identity(index, id);
    if (!addr) {
      // Built in place: moving a Result made here trips a false -Wmaybe-uninitialized of GCC 12.
      out.emplace_back(fail(addr.error().detail));
      checked.push_back(std::string::npos);
      continue;
    }
    auto [it, fresh] = check_of.try_emplace(*addr, addrs.size());
    if (fresh) {
      addrs.push_back(*addr);
      expected.push_back(id);
    }
    // This address is provisional; the last loop replaces it with the outcome of the check.
    out.emplace_back(*addr);
    checked.push_back(it->second);
  }
  const std::vector<PlayerCheck> checks = check_players_at(game, player_vtable, addrs, expected);
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (checked[i] != std::string::npos) out[i] = located(addrs[checked[i]], checks[checked[i]]);
  return out;
}

// Results line up with `addrs`, and an address that could not be read gives an empty entry without
// affecting the others.
std::vector<std::optional<std::uint8_t>> read_game_bytes(const GameProcess& game,
                                                         std::span<const std::uint64_t> addrs) {
  const BatchRead batch = read_in_batches(game, addrs, 1);
  std::vector<std::optional<std::uint8_t>> out(addrs.size());
  for (std::size_t i = 0; i < addrs.size(); ++i)
    if (batch.read[i]) out[i] = static_cast<std::uint8_t>(batch.bytes[i]);
  return out;
}

// Nothing is written unless the player is confirmed and the current byte is known. The caller
// supplies `offset` and `new_raw`, which must belong to `edit`, since they are not derived again
// here.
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
  // A byte that differs from the expected one is left alone, and its value is handed back so that
  // the caller can see what is there now.
  if (check_expected && *current != expected) {
    WriteOutcome o = outcome(K::Stale, {});
    o.current = *current;
    return o;
  }
  // Without an expectation, an attribute byte that already shows the wanted number is kept as it
  // is, even if its raw value differs. With an expectation this shortcut is not taken.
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
  // The restore is tried even when the write reported failure, as the byte may have changed all
  // the same. It is read back too, so `restored` reflects what the game holds.
  const bool restored = write_and_check(game, writer, at, *current, restore_written);
  WriteOutcome o =
      outcome(K::Failed, std::string(written ? "readback mismatch" : "write failed") +
                             "; earlier value " + (restored ? "restored" : "NOT restored"));
  o.restored = restored;
  return o;
}

// Writes in list order and stops at the first byte that does not hold. The earlier values come
// from old_raw as the caller recorded them; they are not read here. An empty list returns the
// default result at once.
ByteWritesResult write_bytes_with_restore(const GameProcess& game, MemoryWriter& writer,
                                          std::uint64_t base, std::span<const ByteWrite> writes) {
  for (std::size_t i = 0; i < writes.size(); ++i) {
    bool written = false;
    if (write_and_check(game, writer, base + writes[i].offset, writes[i].new_raw, written))
      continue;
    ByteWritesResult r;
    r.done = false;
    r.code = written ? "readback_mismatch" : "write_failed";
    // Starts at the failing write itself and runs back to the first: with i at 2 it visits 2, 1,
    // 0. Testing before the decrement ends the loop without going below zero in an unsigned type.
    for (std::size_t j = i + 1; j-- > 0;) {
      bool restore_written = false;
      // One failed restore clears the flag, but the remaining bytes are still put back.
      if (!write_and_check(game, writer, base + writes[j].offset, writes[j].old_raw,
                           restore_written))
        r.restored = false;
    }
    return r;
  }
  return {};
}

}  // namespace fm_core
