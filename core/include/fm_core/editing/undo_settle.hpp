// undo_settle.hpp — settling the attribute, personality and CA/PA rows left pending 'undo'
// (journal_pending.hpp). The undo commits the outcome of each batch of units (a unit is a CA/PA
// group or a single row; the units of a batch are on distinct values) before it starts the next,
// and marks the next batch 'in_flight' in that same commit, so the rows still pending say how far
// it got:
// - 'waiting': the undo never reached the unit. It stays applied; nothing is written.
// - 'in_flight', or no mark (a row of an older copy, or of a unit whose failed write could not
//   be put back): the unit is judged by its own bytes, the first rule that matches deciding:
//   1. a newer row stays applied on one of its bytes: the undo refused it before writing; it
//      stays applied, nothing written;
//   2. every byte holds its row's new value: not started; it stays applied, nothing written;
//   3. every byte holds its row's old or new value: it is finished (the old value written where
//      the new one remains) and its rows are undone;
//   4. a byte holds neither: the game changed it while the undo ran, and the game's value stays;
//      the bytes holding their old value get the new value again (newest write last put back
//      first) and the rows stay applied, for the next undo to report the conflict.
//   CA is never left above PA, judged against the game's bytes now: when finishing would, the
//   unit is put back instead, and when putting back would, it is finished when that keeps CA at
//   most PA; when neither does (the game set CA or PA itself), its other bytes are put back and
//   CA and PA stay as the game holds them, with the rows applied.
// So per undo call at most the bytes of one batch are written. Callers hold the context's journal
// lock and the journal's writer lock.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "fm_core/editing/applied_rows.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Judges the pending 'undo' rows `rows` (attribute, personality and CA/PA rows written to the
// attached game, in id order) and adds each one it settles to `outcomes`. `applied` holds the
// applied rows newer than the oldest of them; those in `going` (rows this settle deletes) do not
// count. Rows of a player who cannot be found, or whose bytes cannot be read or written back,
// are left pending.
void settle_undo_rows(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                      const AppliedRows& applied, const std::unordered_set<std::int64_t>& going,
                      const std::vector<const PendingEntry*>& rows, RowOutcomes& outcomes);

}  // namespace fm_core
