// journal_write.hpp — the rows an apply leaves in journal.db: one row per byte written, inserted
// only after the byte was written and read back. Single edits of a call go in one transaction,
// each CA/PA group in one of its own; every transaction begins IMMEDIATE, so a second running
// copy of the program makes it wait (busy timeout) rather than fail after the game was written.
// When recording fails nothing of that transaction stays, and the caller's rollback puts the
// game bytes back; the edits are then reported failed with the journal's error and whether the
// earlier byte was restored. Contract editing writes its rows through the same `Journal` with
// `insert_journal_row`. Callers hold the context's journal lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/common/edit.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/editing/apply_report.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The begin statement of every journal writer.
inline constexpr const char* kJournalBegin = "BEGIN IMMEDIATE";

// "a{ns}-{pid}-{n}" in lower-case hex: nanoseconds since 1970, this program's process id and the
// process-wide apply counter (fetch-and-add, so no two calls share a value).
std::string make_apply_id();
// A nanosecond count in lower-case hex, the first part of the group ids "g{}-{}" of one call.
std::string group_id_stamp();

// The journal `field_kind` of an edit inside a group ("ca_pa", "personality", "attr") and
// outside one ("personality", "attr").
std::string_view group_field_kind(EditKind kind);
// The `attr` column of a group row: "ca", "pa", else the edit's attr.
std::string_view group_row_attr(const Edit& edit);

// A single edit with the outcome of its guarded write.
struct SingleOutcome {
  Edit edit;
  WriteOutcome outcome;
};

// Puts written single edits back; gets the written ones (Kind::Written) in list order and
// gives one restored flag per edit.
using SingleRollback = std::function<std::vector<bool>(std::span<const SingleOutcome* const>)>;

// Records every written single edit in one transaction and sorts every edit into the report's
// applied, skipped and failed lists (groups and apply id left empty). No transaction is begun
// when nothing was written. A journal error e: `rollback` is called with every written edit and
// each is failed "journal_failed: {e} (rollback: {restored|not_restored}; old raw {n})".
ApplyReport journal_single_edits(Journal& journal, const std::string& run_id,
                                 std::span<const SingleOutcome> outcomes,
                                 const SingleRollback& rollback);

// One written byte of a CA/PA group.
struct GroupChange {
  Edit edit;
  std::uint64_t offset = 0;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
};

// Records a group's changes in one transaction; gives the row ids in change order, or the
// storage error's text (nothing stored).
Result<std::vector<std::int64_t>> journal_group(Journal& journal, const std::string& run_id,
                                                const std::string& group_id,
                                                std::span<const GroupChange> changes);

// Marks `group` failed with {reason, rollback} and appends every edit to report.failed.
void fail_group(std::span<const Edit> edits, const std::string& group_id, ApplyReport& report,
                GroupResult& group, const std::string& reason, const std::string& rollback);

}  // namespace fm_core
