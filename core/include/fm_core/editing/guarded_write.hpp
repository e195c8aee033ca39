// guarded_write.hpp — the two ways this program writes a byte into a player object, each with
// read-back and restore: `guarded_write` for one edit (find the player, check the object, read
// the byte, compare, write, read back, put the earlier byte back on any failure) and
// `write_bytes_with_restore` for a list of bytes of one object written all or nothing (a CA/PA
// group of an apply, or a group undo). Every write and read-back is one byte. Callers hold the
// journal lock, so this program's writes never interleave; the game runs on, which is why every
// write is preceded by a fresh check and followed by a read-back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/edit.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// The result of one guarded write.
struct WriteOutcome {
  enum class Kind : std::uint8_t { Written, Stale, Skipped, Failed };
  Kind kind = Kind::Skipped;
  std::uint8_t old_raw = 0;  // Written: the byte found before
  std::uint8_t new_raw = 0;  // Written: the byte written
  std::uint8_t current = 0;  // Stale: the byte found
  std::string text;          // Skipped: the reason; Failed: the message
  bool restored = true;      // Failed: false when the earlier byte could not be put back
};

// One byte of an object written all or nothing: found `old_raw`, to store `new_raw`.
struct ByteWrite {
  std::uint64_t offset = 0;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
};

// `done`, or failed with code "write_failed" / "readback_mismatch" and whether every byte
// already written was put back (read back equal).
struct ByteWritesResult {
  bool done = true;
  std::string code;
  bool restored = true;
};

// The address of the player `id` names, checked to hold the player class's table and `id`.
// Error texts: "no player matches identity", "{n} players match identity (ambiguous)",
// "vtable mismatch", "identity mismatch (names or birth date)".
Result<std::uint64_t> locate_player(const GameProcess& game, std::uint64_t player_vtable,
                                    const IdentityIndex& index, const Identity& id);

// locate_player for many identities at once, each answered as locate_player answers it; the
// objects are checked in batches (check_players_at).
std::vector<Result<std::uint64_t>> locate_players(const GameProcess& game,
                                                  std::uint64_t player_vtable,
                                                  const IdentityIndex& index,
                                                  std::span<const Identity> ids);

// One byte at `addr`, or none.
std::optional<std::uint8_t> read_game_byte(const GameProcess& game, std::uint64_t addr);
// One byte at each address, read in batches; none for a byte that cannot be read.
std::vector<std::optional<std::uint8_t>> read_game_bytes(const GameProcess& game,
                                                         std::span<const std::uint64_t> addrs);
// True only when the one byte was written.
bool write_game_byte(MemoryWriter& writer, std::uint64_t addr, std::uint8_t value);
// Writes the one byte and reads it back: true only when both worked and the game holds `value`.
bool put_game_byte(const GameProcess& game, MemoryWriter& writer, std::uint64_t addr,
                   std::uint8_t value);

// Writes `new_raw` at `offset` of the player `edit` names. Without `check_expected` an equal
// value is "unchanged" (skipped); with it, a current byte other than `expected` is Stale and an
// equal value is written anyway. Texts: skipped "no player matches identity",
// "{n} players match identity (ambiguous)", "vtable mismatch",
// "identity mismatch (names or birth date)", "unchanged"; failed "cannot read current value",
// "{readback mismatch|write failed}; earlier value {restored|NOT restored}".
WriteOutcome guarded_write(const GameProcess& game, MemoryWriter& writer,
                           std::uint64_t player_vtable, const IdentityIndex& index,
                           const Edit& edit, std::uint64_t offset, std::uint8_t new_raw,
                           bool check_expected, std::uint8_t expected);

// Writes the bytes in order at `base` + offset, each read back; on the first failure writes the
// old bytes back from the failing one down to the first (every one attempted, each read back).
ByteWritesResult write_bytes_with_restore(const GameProcess& game, MemoryWriter& writer,
                                          std::uint64_t base, std::span<const ByteWrite> writes);

}  // namespace fm_core
