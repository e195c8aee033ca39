// undo_settle.hpp — settling the attribute, personality and CA/PA rows left pending 'undo'
// (journal_pending.hpp), per player, by units as the undo wrote them: a CA/PA group is one unit,
// a single row another. Undo writes its units newest first and a group's bytes newest row first,
// skipping a unit whose byte no longer holds the row's value or on whose byte a newer row stays
// applied, so a death part way leaves the game at one point of that order; the game may have set
// some of the player's bytes on its own since. The settle replays the order from the bytes before
// the undo (each byte the new value of the newest applied row on it) and takes the points at
// which the fewest bytes differ from the game; a replay in which the game set one byte while the
// undo ran (so that the units finding it changed were skipped) counts that byte too. The
// differing bytes are the game's own. Units before a point are undone, units after it stay
// applied; the unit the point cuts is finished, unless the game changed one of its bytes: then
// the bytes the undo wrote get the rows' new values again and it stays applied (a conflict undo
// reports). On a byte the game changed a single row agrees with the game where it can (one whose
// write the byte lacks stays applied, one whose old value it holds is undone). The game's own
// values stay, and their rows applied as a conflict, unless they would leave CA above PA where
// this program wrote them: then the changed one of the two gets what the journal describes. Of
// the points, the settle takes the one that writes the fewest bytes over the game, then leaves
// the fewest rows on bytes where the game holds something other than what the journal describes,
// then undoes the least. So every byte the game did not change holds what the journal describes,
// and a row turns 'undone' only with its old value written back or found in the game. Callers
// hold the context's journal lock and the journal's writer lock.
#pragma once

#include <vector>

#include "fm_core/editing/applied_rows.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Judges the pending 'undo' rows `rows` (attribute, personality and CA/PA rows written to the
// attached game) and adds each one it settles to `outcomes`. `applied` holds the applied rows
// newer than the oldest of them. Rows of a player who cannot be found, or whose bytes cannot be
// read or written back, are left pending.
void settle_undo_rows(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                      const AppliedRows& applied, const std::vector<const JournalEntry*>& rows,
                      RowOutcomes& outcomes);

}  // namespace fm_core
