// journal_write.cpp — inserting the rows of an apply, one transaction per batch.
#include "fm_core/editing/journal_write.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "fm_core/common/sqlite.hpp"

namespace fm_core {
namespace {

constexpr const char* kInsertSingle =
    "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
    "status, field_kind, proc_pid, proc_started, apply_id)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'applied', ?9, ?10, ?11, ?12)";

constexpr const char* kInsertGroup =
    "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
    "status, field_kind, width, group_id, proc_pid, proc_started, apply_id)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'applied', ?9, 1, ?10, ?11, ?12, "
    "?13)";

std::atomic<std::uint64_t> g_apply_counter{0};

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
  return ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
}

// The fields every row of one writer shares, copied once at the writer's start.
struct RowContext {
  const std::string& run_id;
  std::optional<GameSession> process;
  std::optional<std::string> apply_id;
};

// Binds ?1..?8 (identity, attr, bytes) and the process and apply id at `tail`, `tail`+1, +2.
Status bind_common(sqlite3_stmt* stmt, const RowContext& ctx, const Edit& edit,
                   std::string_view attr, std::uint8_t old_raw, std::uint8_t new_raw, int tail) {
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
    if (!(s = bind_null(stmt, tail))) return s;
    if (!(s = bind_null(stmt, tail + 1))) return s;
  }
  return bind_opt_text(stmt, tail + 2, ctx.apply_id);
}

Result<std::vector<std::int64_t>> insert_singles(Journal& journal, const RowContext& ctx,
                                                 std::span<const SingleOutcome* const> written) {
  auto tx = Transaction::begin(journal.db(), kJournalBegin);
  if (!tx) return fail(std::move(tx).error());
  std::vector<std::int64_t> ids;
  ids.reserve(written.size());
  for (const SingleOutcome* w : written) {
    auto stmt = journal.statement(kInsertSingle);
    if (!stmt) return fail(std::move(stmt).error());
    StmtReset reset(*stmt);
    const Edit& e = w->edit;
    Status s = bind_common(*stmt, ctx, e, e.attr, w->outcome.old_raw, w->outcome.new_raw, 10);
    if (s) s = bind_text(*stmt, 9, e.kind == EditKind::Personality ? "personality" : "attr");
    if (s) s = step_done(*stmt);
    if (!s) return fail(std::move(s).error());
    ids.push_back(sqlite3_last_insert_rowid(journal.db()));
  }
  if (auto s = tx->commit(); !s) return fail(std::move(s).error());
  return ids;
}

}  // namespace

std::string make_apply_id() {
  const std::uint64_t n = g_apply_counter.fetch_add(1);
  return "a" + hex(nanos_since_1970()) + "-" + hex(static_cast<unsigned>(getpid())) + "-" + hex(n);
}

std::string group_id_stamp() { return hex(nanos_since_1970()); }

std::string_view group_field_kind(EditKind kind) {
  switch (kind) {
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

ApplyReport journal_single_edits(Journal& journal, const std::string& run_id,
                                 std::span<const SingleOutcome> outcomes,
                                 const SingleRollback& rollback) {
  using K = WriteOutcome::Kind;
  std::vector<const SingleOutcome*> written;
  for (const SingleOutcome& o : outcomes)
    if (o.outcome.kind == K::Written) written.push_back(&o);

  std::vector<std::int64_t> ids;
  std::optional<std::string> journal_error;
  std::vector<bool> restored;
  if (!written.empty()) {
    const RowContext ctx{run_id, journal.process(), journal.apply_id()};
    auto inserted = insert_singles(journal, ctx, written);
    if (inserted) {
      ids = std::move(*inserted);
    } else {
      journal_error = inserted.error().text();
      restored = rollback(written);
    }
  }

  ApplyReport report;
  std::size_t next = 0;
  for (const SingleOutcome& o : outcomes) {
    switch (o.outcome.kind) {
      case K::Written: {
        const std::size_t i = next++;
        if (!journal_error) {
          report.applied.push_back({o.edit, ids[i], o.outcome.old_raw, o.outcome.new_raw, {}});
        } else {
          const bool back = i < restored.size() && restored[i];
          report.failed.push_back(
              {o.edit,
               "journal_failed: " + *journal_error + " (rollback: " +
                   (back ? "restored" : "not_restored") + "; old raw " +
                   std::to_string(o.outcome.old_raw) + ")",
               {}});
        }
        break;
      }
      case K::Skipped: report.skipped.push_back({o.edit, o.outcome.text, {}}); break;
      case K::Failed: report.failed.push_back({o.edit, o.outcome.text, {}}); break;
      case K::Stale:
        // Single edits are written without an expected byte, so this does not arise; were it
        // to, nothing was written.
        report.skipped.push_back({o.edit, "stale_or_mismatch", {}});
        break;
    }
  }
  return report;
}

Result<std::vector<std::int64_t>> journal_group(Journal& journal, const std::string& run_id,
                                                const std::string& group_id,
                                                std::span<const GroupChange> changes) {
  const RowContext ctx{run_id, journal.process(), journal.apply_id()};
  auto tx = Transaction::begin(journal.db(), kJournalBegin);
  if (!tx) return fail(std::move(tx).error());
  std::vector<std::int64_t> ids;
  ids.reserve(changes.size());
  for (const GroupChange& c : changes) {
    auto stmt = journal.statement(kInsertGroup);
    if (!stmt) return fail(std::move(stmt).error());
    StmtReset reset(*stmt);
    Status s = bind_common(*stmt, ctx, c.edit, group_row_attr(c.edit), c.old_raw, c.new_raw, 11);
    if (s) s = bind_text(*stmt, 9, group_field_kind(c.edit.kind));
    if (s) s = bind_text(*stmt, 10, group_id);
    if (s) s = step_done(*stmt);
    if (!s) return fail(std::move(s).error());
    ids.push_back(sqlite3_last_insert_rowid(journal.db()));
  }
  if (auto s = tx->commit(); !s) return fail(std::move(s).error());
  return ids;
}

void fail_group(std::span<const Edit> edits, const std::string& group_id, ApplyReport& report,
                GroupResult& group, const std::string& reason, const std::string& rollback) {
  group.status = "failed";
  group.failed = GroupFailure{reason, rollback};
  for (const Edit& e : edits) report.failed.push_back({e, reason, group_id});
}

}  // namespace fm_core
