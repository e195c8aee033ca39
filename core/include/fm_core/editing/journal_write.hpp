// journal_write.hpp — the rows an apply leaves in journal.db: one row per byte to be written,
// committed with `pending` 'apply' before the first game byte is written (every transaction
// begins IMMEDIATE, so a second connection makes it wait for the busy timeout rather than fail).
// When that commit fails nothing is written into the game. After the writes the outcome is
// committed (journal_pending.hpp): rows of writes that stand lose `pending`, rows of writes that
// did not happen go. Callers hold the context's journal lock and the journal's writer lock.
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

// One byte of a CA/PA group to be written.
struct GroupChange {
  Edit edit;
  std::uint64_t offset = 0;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
};

// One row announced before its write: a single edit (no group id) or a byte of a group.
struct PendingApplyRow {
  const Edit* edit = nullptr;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
  const std::string* group_id = nullptr;
};

// The first commit of an apply: inserts every row with `pending` 'apply' in one transaction
// (single rows with their attr and field kind, group rows with width 1 and the group id) and
// gives their ids in order, or the storage error's text with nothing stored.
Result<std::vector<std::int64_t>> insert_pending_apply_rows(Journal& journal,
                                                         const std::string& run_id,
                                                         std::span<const PendingApplyRow> rows);

// Marks `group` failed with {reason, rollback} and appends every edit to report.failed.
void fail_group(std::span<const Edit> edits, const std::string& group_id, ApplyReport& report,
                GroupResult& group, const std::string& reason, const std::string& rollback);

}  // namespace fm_core
