// journal_write.cpp — announcing the rows of an apply in one transaction before any game write.
#include "fm_core/editing/journal_write.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/common/test_point.hpp"
#include "fm_core/storage/journal_writer_process.hpp"

namespace fm_core {
namespace {

// Each row names its writer, this process, as the last two parameters.
constexpr const char* kInsertSingle =
    "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
    "status, field_kind, proc_pid, proc_started, apply_id, pending, writer_pid, writer_started)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'applied', ?9, ?10, ?11, ?12, "
    "'apply', ?13, ?14)";
// First of the two writer parameters, ?13 and ?14; it must move whenever the parameters of
// kInsertSingle do.
constexpr int kSingleWriter = 13;

// `group_id` takes ?10, which pushes the process, apply id and writer one place further than in
// kInsertSingle.
constexpr const char* kInsertGroup =
    "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
    "status, field_kind, width, group_id, proc_pid, proc_started, apply_id, pending, writer_pid, "
    "writer_started)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'applied', ?9, 1, ?10, ?11, ?12, "
    "?13, 'apply', ?14, ?15)";
constexpr int kGroupWriter = 14;

std::atomic<std::uint64_t> g_apply_counter{0};

// Digits are taken from the low end and put in front: 47 gives "f", then "2f". Zero needs its own
// case, since the loop would return an empty string.
std::string hex(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 15)]);
    v >>= 4;
  }
  return s;
}

unsigned __int128 nanos_since_1970() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  return ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
}

// The fields every row of one writer shares, copied once at the writer's start.
struct RowContext {
  // Held by reference, so the caller's string must outlive the context.
  const std::string& run_id;
  std::optional<GameSession> process;
  std::optional<std::string> apply_id;
};

// Binds ?1..?8 (identity, attr, bytes) and the process and apply id at `tail`, `tail`+1, +2.
Status bind_common(sqlite3_stmt* stmt, const RowContext& ctx, const Edit& edit,
                   std::string_view attr, std::uint8_t old_raw, std::uint8_t new_raw, int tail) {
  // ?9 isn't bound here; the caller binds it along with the writer and, for a group, ?10. `tail`
  // is 10 for a single row and 11 for a group row.
  Status s;
  if (!(s = bind_text(stmt, 1, ctx.run_id))) return s;
  if (!(s = bind_int64(stmt, 2, unix_seconds_now()))) return s;
  if (!(s = bind_text(stmt, 3, edit.first_name))) return s;
  if (!(s = bind_text(stmt, 4, edit.last_name))) return s;
  if (!(s = bind_text(stmt, 5, edit.birth))) return s;
  if (!(s = bind_text(stmt, 6, attr))) return s;
  if (!(s = bind_int64(stmt, 7, old_raw))) return s;
  if (!(s = bind_int64(stmt, 8, new_raw))) return s;
  if (ctx.process) {
    if (!(s = bind_int64(stmt, tail, ctx.process->pid))) return s;
    if (!(s = bind_int64(stmt, tail + 1, static_cast<std::int64_t>(ctx.process->started))))
      return s;
  } else {
    // NULL is bound explicitly because a reset in SQLite keeps old bindings, and a reused
    // statement could otherwise carry over the values of an earlier row.
    if (!(s = bind_null(stmt, tail))) return s;
    if (!(s = bind_null(stmt, tail + 1))) return s;
  }
  return bind_opt_text(stmt, tail + 2, ctx.apply_id);
}

}  // namespace

// The counter keeps two ids apart when the clock gives the same time twice in one process; the pid
// does so between processes running at once.
std::string make_apply_id() {
  const std::uint64_t n = g_apply_counter.fetch_add(1);
  return "a" + hex(nanos_since_1970()) + "-" + hex(static_cast<unsigned>(getpid())) + "-" + hex(n);
}

std::string group_id_stamp() { return hex(nanos_since_1970()); }

std::string_view group_field_kind(EditKind kind) {
  switch (kind) {
    // Both kinds share one field kind; group_row_attr tells their rows apart as "ca" and "pa".
    case EditKind::Ca:
    case EditKind::Pa: return "ca_pa";
    case EditKind::Personality: return "personality";
    case EditKind::Attr: return "attr";
  }
  return "attr";
}

std::string_view group_row_attr(const Edit& edit) {
  if (edit.kind == EditKind::Ca) return "ca";
  if (edit.kind == EditKind::Pa) return "pa";
  return edit.attr;
}

// Puts all rows in as pending in one transaction, to be called before the first game write. On
// success ids[i] belongs to rows[i]; on any failure no ids are returned. Single and group rows may
// be mixed, as the statement is chosen per row.
Result<std::vector<std::int64_t>> insert_pending_apply_rows(Journal& journal,
                                                         const std::string& run_id,
                                                         std::span<const PendingApplyRow> rows) {
  const RowContext ctx{run_id, journal.process(), journal.apply_id()};
  test_point("before_first_commit");
  auto tx = Transaction::begin(journal.db(), kJournalBegin);
  if (!tx) return fail(std::move(tx).error());
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const PendingApplyRow& row : rows) {
    const Edit& e = *row.edit;
    auto stmt = journal.statement(row.group_id ? kInsertGroup : kInsertSingle);
    if (!stmt) return fail(std::move(stmt).error());
    StmtReset reset(*stmt);
    Status s;
    if (row.group_id) {
      s = bind_common(*stmt, ctx, e, group_row_attr(e), row.old_raw, row.new_raw, 11);
      if (s) s = bind_text(*stmt, 9, group_field_kind(e.kind));
      if (s) s = bind_text(*stmt, 10, *row.group_id);
      if (s) s = bind_this_writer(*stmt, kGroupWriter);
    } else {
      s = bind_common(*stmt, ctx, e, e.attr, row.old_raw, row.new_raw, 10);
      if (s) s = bind_text(*stmt, 9, e.kind == EditKind::Personality ? "personality" : "attr");
      if (s) s = bind_this_writer(*stmt, kSingleWriter);
    }
    if (s) s = step_done(*stmt);
    if (!s) return fail(std::move(s).error());
    // Must be read before the next insert, which replaces the connection's last row id.
    ids.push_back(sqlite3_last_insert_rowid(journal.db()));
  }
  if (auto s = tx->commit(); !s) return fail(std::move(s).error());
  test_point("after_first_commit");
  return ids;
}

// Every edit of the group is reported as failed with the same reason, even if only one caused it.
// The rollback text is kept on the group alone.
void fail_group(std::span<const Edit> edits, const std::string& group_id, ApplyReport& report,
                GroupResult& group, const std::string& reason, const std::string& rollback) {
  group.status = "failed";
  group.failed = GroupFailure{reason, rollback};
  for (const Edit& e : edits) report.failed.push_back({e, reason, group_id});
}

}  // namespace fm_core
