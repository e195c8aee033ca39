// apply_report.hpp — what an apply did with every edit: the written ones with their journal row,
// the ones skipped for a reason, the failed ones, and one result per CA/PA group. Every edit of a
// call ends in exactly one of applied, skipped or failed. Items stand in processing order: the
// single edits in input order, then the items of each group in group order. The apply_edits
// answer writes these lists (with the run id and the backup path) in the order given here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/edit.hpp"

namespace fm_core {

struct AppliedItem {
  Edit edit;
  std::int64_t journal_id = 0;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
  std::optional<std::string> group_id;  // none for a single edit
};

// An edit of `skipped` (nothing written) or `failed` (a write, a read or the journal failed).
struct UnappliedItem {
  Edit edit;
  std::string reason;
  std::optional<std::string> group_id;
};

struct GroupFailure {
  std::string reason;
  std::string rollback;  // "restored" / "not_restored"
};

struct GroupResult {
  std::string group_id;
  std::string first_name;
  std::string last_name;
  std::string birth;
  std::string status = "skipped";  // "applied", "failed" or "skipped"
  std::vector<std::int64_t> entry_ids;
  std::optional<GroupFailure> failed;
};

struct ApplyReport {
  std::vector<AppliedItem> applied;
  std::vector<UnappliedItem> skipped;
  std::vector<UnappliedItem> failed;
  std::vector<GroupResult> groups;
  std::string apply_id;
};

// Appends `ids` as a compact JSON array of integers (journal row ids in answers).
void append_id_list(std::string& out, std::span<const std::int64_t> ids);

// The apply_edits answer: {"session_id", "applied", "skipped", "failed", "groups", "apply_id",
// "backup_path"}, compact, every key present.
std::string apply_answer_json(const std::string& session_id, const ApplyReport& report,
                              const std::string& backup_path);

}  // namespace fm_core
