// undo_settle.hpp — settling the attribute, personality and CA/PA rows left pending 'undo'
// (journal_pending.hpp), per player, by units as the undo wrote them: a CA/PA group is one unit,
// a single row another. Undo writes its units newest first and a group's bytes newest row first,
// so a death part way leaves the game at one point of that sequence; the settle finds the point
// that explains every byte the player's pending units cover, counts the units before it undone,
// finishes the one it cut (its remaining old bytes written with read-back) and keeps the units
// after it applied. No group stays part undone, so no undo leaves CA above PA. When no point
// explains the bytes (the game or another tool moved one), each unit is judged alone, newest
// first, against what the newer ones left: all old undone, all new applied, old and new mixed
// finished, and any byte holding neither a conflict (nothing written; the rows stay applied).
// Callers hold the context's journal lock and the journal's writer lock.
#pragma once

#include <vector>

#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Judges the pending 'undo' rows `rows` (attribute, personality and CA/PA rows written to the
// attached game) and adds each one it settles to `outcomes`. Rows of a player who cannot be
// found, or whose bytes cannot be read or written back, are left pending.
void settle_undo_rows(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                      const std::vector<const JournalEntry*>& rows, RowOutcomes& outcomes);

}  // namespace fm_core
