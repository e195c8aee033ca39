// apply.hpp — the apply engine: one `apply_edits` call written into the running game. It attaches,
// refuses other builds, resolves and plans the edits (with the derived CA/PA edits of the plan),
// opens the game for writing, plans every write, commits one journal row per byte to be written
// (pending) before the first game byte, writes every edit with read-back, and commits the outcome:
// the rows of writes that stand lose `pending`, the rows of writes that did not happen go. When
// the first commit fails nothing is written ("journal_failed: {}"); when the second fails the
// writes are answered as they went and their rows are settled by the next writing job.
// Edits of a player with a ca or pa edit form one group, written all or nothing; the others are
// single edits. Once the game is open for writing the engine never fails half-way: every edit
// ends in exactly one of applied, skipped or failed. The journal rows name the game process the
// engine itself wrote to (its handle's pid and creation time). The caller holds the journal lock
// and the writer lock for the whole call.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "fm_core/analysis/ca.hpp"
#include "fm_core/common/edit.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/editing/apply_report.hpp"
#include "fm_core/editing/edit_json.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// Figures of one apply, for the benchmark.
struct ApplyPhases {
  double scan_ms = 0;
  double index_ms = 0;
  double plan_ms = 0;
  double write_plan_ms = 0;  // each write planned against the game: player checked, byte read
  double writes_ms = 0;      // single writes and group writes
  double journal_ms = 0;     // the journal transactions
};

// The whole call. Errors: "not_connected", "unsupported_build", "OpenProcess (write) failed".
Result<ApplyReport> apply_with_journal(ProcessBackend& backend, Journal& journal,
                                       const std::string& run_id, std::span<const Edit> edits,
                                       const EditOptions& options, const CaModel* model,
                                       ApplyPhases* phases = nullptr);

// The writing part on an attached game with its writer open: makes the apply id (kept in the
// journal for the call), splits `working` (the edits followed by the plan's derived edits) into
// single edits and groups, writes and journals them.
ApplyReport apply_attached(Journal& journal, const std::string& run_id,
                           const GameConnection& game, MemoryWriter& writer,
                           const IdentityIndex& index, std::span<const Edit> working,
                           ApplyPhases* phases = nullptr);

// The game process `game` is attached to (pid, creation time); none when its time cannot be read.
std::optional<GameSession> attached_session(const GameProcess& game);

}  // namespace fm_core
