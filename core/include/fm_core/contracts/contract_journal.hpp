// contract_journal.hpp — the journal rows of contract changes (field_kind 'contract_field'): a
// field change, or a clause removal carrying everything undo needs to put the item back. Each
// row is one insert of its own, outside any transaction, through the journal the job holds, made
// with `pending` 'apply' before its write (the write's first commit; journal_pending.hpp holds
// the second); the rows carry the game process the job writes to (the Journal's process
// identity).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The date a start or end was judged against when the same call sets the other end of the
// contract: that field ("start" or "end") and the date set there.
struct CompanionDate {
  std::string field;
  ContractDate date;
};

// A set row: attr = the field key as received, width 1, 2 or 4, and the companion date the value
// leans on, if any (the written date only holds while the game holds that companion). Gives the
// new row's id, or SQLite's message.
Result<std::int64_t> insert_contract_set_row(Journal& journal, const std::string& session_id,
                                             const Identity& identity, const std::string& field,
                                             std::uint32_t old_raw, std::uint32_t new_raw,
                                             std::uint8_t width,
                                             const std::optional<CompanionDate>& companion = {});

// A removal row: attr "clause:<kind>#<index>", old_raw the item's amount, new_raw 0, width 8,
// op 'remove', list_id 'items', the position, item bytes, list begin and post-removal signature,
// and the removal's write plan (write_plan_text) for settling a removal stopped part way.
Result<std::int64_t> insert_contract_removal_row(Journal& journal, const std::string& session_id,
                                                 const Identity& identity,
                                                 const ClauseRemovalPlan& plan,
                                                 const std::string& group_id,
                                                 const std::string& write_plan);

// Takes back a set change of the running call whose row `row` is applied and whose field at
// `address` holds `new_raw`: announces the take-back (`pending` 'take_back'), writes `old_raw`
// back with read-back, and deletes the row, as if the change had never been made. True when the
// old value is back; false when it is not (the row then stays, applied, as what the game holds,
// or pending when even the new value may be gone).
bool withdraw_contract_set(Journal& journal, const MemoryReader& mem, MemoryWriter& writer,
                           std::int64_t row, std::uint64_t address, std::uint8_t width,
                           std::uint32_t old_raw, std::uint32_t new_raw);

}  // namespace fm_core
