// contract_undo.hpp — the engine of contract_undo: for a changed field the old raw value is written
// back, for a removed clause the item is put back at its old place in the clause list. Each row is
// checked first: it must be an applied contract row written to the game process now attached,
// and the game must still hold exactly what the apply left (else a conflict, nothing written).
// Runs on the job's blocking worker while it holds the context's journal lock; never fails as a
// whole: every id lands in exactly one of the three lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The columns of one journal row that contract undo reads.
struct ContractRow {
  std::int64_t id = 0;
  Identity identity;
  std::string attr;
  std::uint32_t old_raw = 0;
  std::uint32_t new_raw = 0;
  std::string status;
  std::string field_kind;
  std::uint8_t width = 4;
  std::optional<std::string> op;
  std::optional<std::string> list_id;
  std::optional<std::uint32_t> item_idx;
  std::optional<std::string> item_bytes;
  std::optional<std::int64_t> list_begin;
  std::optional<std::string> post_sig;
  std::optional<std::int64_t> proc_pid;
  std::optional<std::int64_t> proc_started;
};

// The row with `id`, none when there is none, or SQLite's message.
Result<std::optional<ContractRow>> read_contract_row(Journal& journal, std::int64_t id);
Status mark_row_undone(Journal& journal, std::int64_t id);

struct ContractUndoResult {
  struct Restored {
    std::int64_t id = 0;
    std::uint32_t restored_raw = 0;
  };
  struct Conflict {
    std::int64_t id = 0;
    std::uint32_t expected_raw = 0;
    std::uint32_t current_raw = 0;
  };
  struct Failed {
    std::int64_t id = 0;
    std::string reason;
  };
  std::vector<Restored> restored;
  std::vector<Conflict> conflicts;
  std::vector<Failed> failed;
};

// Undoes the rows, newest id first. `attached` is the game process the job writes to; a row
// written to another process (or to none recorded) fails "stale_or_mismatch: written to another
// game process" and nothing is written for it.
ContractUndoResult undo_contract_entries(Journal& journal, const ContractGame& game,
                                         MemoryWriter& writer,
                                         const std::optional<GameSession>& attached,
                                         std::vector<std::int64_t> ids);

// {"restored":[...],"conflicts":[...],"failed":[...],"groups":[]}.
std::string contract_undo_json(const ContractUndoResult& result);

}  // namespace fm_core
