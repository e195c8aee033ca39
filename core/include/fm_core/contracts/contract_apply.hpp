// contract_apply.hpp — the engine of contract_apply: every confirmed edit is planned twice from
// the game's memory, compared with what the preview saw (`expected_old`), announced in the journal
// as one pending row, written with read-back, and settled (the row stands, or goes when nothing
// stayed written). A change whose row cannot be inserted is never written, so the game never
// keeps a change the journal does not know. Start and end dates are judged against the companion
// date the batch sets, as the preview judged them; a date whose companion edit ends skipped or
// failed is taken back and fails "stale_or_mismatch: companion date not applied", leaving no row.
// Runs on the job's blocking worker while the job holds the context's journal lock; never fails
// as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

struct AppliedContractEdit {
  ContractEdit edit;
  std::int64_t journal_id = 0;
  std::uint32_t old_raw = 0;  // a removal: the item's amount
  std::uint32_t new_raw = 0;  // a removal: 0
  std::uint8_t width = 4;     // a removal: 8
  ContractOp op = ContractOp::Set;
  std::optional<std::string> group_id;  // removals only
};

struct ContractEditOutcome {
  ContractEdit edit;
  std::string reason;
  std::optional<std::string> rollback;  // "restored" / "not_restored" after a failed list write
};

struct ContractApplyResult {
  std::vector<AppliedContractEdit> applied;
  std::vector<ContractEditOutcome> skipped;
  std::vector<ContractEditOutcome> failed;
};

// The removal id of the edit at `position`: "rm<secs hex>-<pid hex>.<call>-<position>", where
// the call number is drawn once per apply call from a process-wide counter, so two calls in one
// second never share an id.
std::string removal_id(std::uint64_t unix_seconds, std::uint32_t pid, std::uint64_t call,
                       std::size_t position);
// The next call number of this process.
std::uint64_t next_apply_call();

struct ApplyContext {
  Journal& journal;
  const std::string& session_id;
  std::uint32_t own_pid = 0;  // this program's process id (removal ids)
};

ContractApplyResult apply_contract_edits(const ApplyContext& ctx, const ContractGame& game,
                                         MemoryWriter& writer,
                                         const std::vector<ContractEdit>& edits);

// The answer object: session_id, applied, skipped, failed, backup_path.
std::string contract_apply_json(const std::string& session_id, const ContractApplyResult& result,
                                const std::string& backup_path);

}  // namespace fm_core
