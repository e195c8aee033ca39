// rollback.hpp — undoing journal entries of attribute, personality and CA/PA writes: for each
// entry the player must still be the same object (names, birth, class table), the game must
// still hold the byte the entry wrote, and every newer row on that byte must be undone (before
// it, in the same call, or earlier): while one stays applied the byte is that row's, and the
// entry is a conflict (naming that row) whatever the byte holds. Then the earlier byte is written
// back with read-back and the entry is marked undone. Every undo is announced first: the rows of
// all units that pass their checks get `pending` 'undo' in one commit, the first batch of units
// (consecutive units on distinct values, up to 64) marked in flight and the others waiting; then
// each batch is written and its outcome committed before the next starts, that commit marking the
// next batch in flight (journal_pending.hpp), so a settle after a death knows which units were
// being written. A row whose write is under way, or a value on which an earlier row stays
// pending, is refused. The CA/PA rule (ability_hold.hpp) is decided before any write, on what the
// whole call leaves: while a player would end with CA above PA while CA or PA holds a value the
// program wrote, one unit that raises CA or lowers PA is refused and he is judged again, and the
// reason names the rows to undo with it. A write that fails, or finds the game changed since the check, ends the call
// for that player as a death would: what is undone stays undone, the rest keeps its rows. A
// CA/PA group is undone all together or not at all. Newest entries go first, so a chain of
// writes to one byte unwinds in reverse. An entry written to another run of the game (another
// pid or start time, or none recorded) is refused untouched. One identity index serves the whole
// call. Nothing fails the call as a whole: every problem is an item of `failed` or `conflicts`.
// The undo job calls it under the journal lock after it attached, scanned and opened the game for
// writing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

struct RollbackRestored {
  std::int64_t id = 0;
  std::uint32_t restored_raw = 0;
};
struct RollbackConflict {
  std::int64_t id = 0;
  std::uint32_t expected_raw = 0;
  std::uint32_t current_raw = 0;
  // The newest row still applied on the byte, which must be undone first; none when the
  // conflict is only the byte's value.
  std::optional<std::int64_t> newer_id;
};
struct RollbackFailure {
  std::int64_t id = 0;
  std::string reason;
};
struct RollbackGroup {
  std::string group_id;
  std::vector<std::int64_t> ids;  // ascending
  std::string status;             // "restored", "conflict" or "failed"
};

struct RollbackResult {
  std::vector<RollbackRestored> restored;
  std::vector<RollbackConflict> conflicts;
  std::vector<RollbackFailure> failed;
  std::vector<RollbackGroup> groups;
};

// The reason of an entry written to another game process than the attached one.
inline constexpr const char* kOtherProcess = "stale_or_mismatch: written to another game process";
// The reason of the units of a player left after a write of his failed, or found that the game
// had changed the value since the check.
inline constexpr const char* kPlayerStopped =
    "not undone: an earlier step of this undo for the same player did not go through; "
    "undo it again";

// The byte of the player object an attribute, personality or CA/PA row wrote; none for an
// unknown name or another kind of row.
std::optional<std::uint64_t> entry_byte_offset(const JournalEntry& e);
// True when the row names the game process `attached` (pid and start time both recorded).
bool written_to(const JournalEntry& e, const std::optional<GameSession>& attached);

// Appends one failure per id, in order, each with `reason`.
void add_failure_per_id(std::span<const std::int64_t> ids, const std::string& reason,
                        std::vector<RollbackFailure>& failed);

// Undoes the entries `ids` (request order, duplicates allowed) on the attached game.
// `attached` is the game process the caller attached to.
RollbackResult rollback_entries(Journal& journal, const GameConnection& game,
                                MemoryWriter& writer, const IdentityIndex& index,
                                const std::optional<GameSession>& attached,
                                std::span<const std::int64_t> ids);

// The undo answer {"restored", "conflicts", "failed", "groups"}, compact.
std::string write_undo_result_json(const RollbackResult& result);

// The undo job's game part: attach ("not_connected"), build check ("unsupported_build"), scan,
// index, open for writing ("OpenProcess (write) failed"), rollback.
Result<RollbackResult> undo_with_journal(ProcessBackend& backend, Journal& journal,
                                         std::span<const std::int64_t> ids);

}  // namespace fm_core
