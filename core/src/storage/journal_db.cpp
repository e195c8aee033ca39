// journal_db.cpp — opening and migrating journal.db. Older files lack some of the later columns;
// each missing one is added by its own ALTER TABLE, in a fixed order, all in one write
// transaction, so two copies opening the file at once add each column once and a failure part way
// leaves the file as it was for the next opening to finish. The checks look at column names only: a column of the
// right name and another type is left as it is. Every step, the switch to the write-ahead log
// included, waits up to the busy timeout for a lock another process holds on the file.
#include "fm_core/storage/journal_db.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

namespace fm_core {
namespace {

constexpr const char* kCreateJournal =
    "CREATE TABLE IF NOT EXISTS journal(\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    session_id TEXT NOT NULL,\n"
    "    ts INTEGER NOT NULL,\n"
    "    first_name TEXT NOT NULL,\n"
    "    last_name TEXT NOT NULL,\n"
    "    birth TEXT NOT NULL,\n"
    "    attr TEXT NOT NULL,\n"
    "    old_raw INTEGER NOT NULL,\n"
    "    new_raw INTEGER NOT NULL,\n"
    "    status TEXT NOT NULL CHECK(status IN ('applied','undone'))\n"
    ")";

// Partial indexes on a long journal: the look for unsettled rows at the start of every writing
// job, and undo's read of each group's rows by its group id (without it, one scan of the whole
// journal per group: seconds per thousand groups once the journal outgrows the page cache).
constexpr const char* kCreateJournalIndexes =
    "CREATE INDEX IF NOT EXISTS journal_pending ON journal(pending) WHERE pending IS NOT NULL;\n"
    "CREATE INDEX IF NOT EXISTS journal_group ON journal(group_id) WHERE group_id IS NOT NULL";

constexpr const char* kCreateSavedFilters =
    "CREATE TABLE IF NOT EXISTS saved_filters(\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
    "    version INTEGER NOT NULL,\n"
    "    payload TEXT NOT NULL,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")";

// The columns added after the first layout, beyond the first three, in the order they are added.
constexpr std::array<std::pair<const char*, const char*>, 8> kLaterColumns{{
    {"proc_pid", "INTEGER"},
    {"proc_started", "INTEGER"},
    {"op", "TEXT"},
    {"list_id", "TEXT"},
    {"item_idx", "INTEGER"},
    {"item_bytes", "TEXT"},
    {"list_begin", "INTEGER"},
    {"post_sig", "TEXT"},
}};

Result<std::vector<std::string>> journal_columns(sqlite3* db) {
  auto stmt = sqlite_prepare(db, "PRAGMA table_info(journal)");
  if (!stmt) return fail(std::move(stmt).error());
  std::vector<std::string> names;
  for (;;) {
    auto row = step_row(stmt->get());
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    auto name = column_text(stmt->get(), 1);
    if (!name) return fail(std::move(name).error());
    names.push_back(std::move(*name));
  }
  return names;
}

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Re-reads the column names and runs `alter` when `name` is missing.
Status add_if_missing(sqlite3* db, std::string_view name, const std::string& alter) {
  auto names = journal_columns(db);
  if (!names) return fail(std::move(names).error());
  if (has_name(*names, name)) return ok();
  return sqlite_exec(db, alter);
}

Status migrate_journal(sqlite3* db) {
  if (auto s = add_if_missing(db, "field_kind",
                              "ALTER TABLE journal ADD COLUMN field_kind TEXT NOT NULL DEFAULT 'attr'");
      !s)
    return s;
  if (auto s = add_if_missing(db, "width",
                              "ALTER TABLE journal ADD COLUMN width INTEGER NOT NULL DEFAULT 4");
      !s)
    return s;
  if (auto s = add_if_missing(db, "group_id", "ALTER TABLE journal ADD COLUMN group_id TEXT"); !s)
    return s;

  auto names = journal_columns(db);
  if (!names) return fail(std::move(names).error());
  for (const auto& [name, type] : kLaterColumns) {
    if (has_name(*names, name)) continue;
    const std::string alter =
        std::string("ALTER TABLE journal ADD COLUMN ") + name + " " + type;
    if (auto s = sqlite_exec(db, alter); !s) return s;
  }
  if (!has_name(*names, "apply_id")) {
    if (auto s = sqlite_exec(db, "ALTER TABLE journal ADD COLUMN apply_id TEXT"); !s) return s;
  }
  return ok();
}

// Adds those of `columns` (name, type) that the journal table lacks, in their order.
Status add_missing_columns(sqlite3* db,
                           std::initializer_list<std::pair<const char*, const char*>> columns) {
  auto names = journal_columns(db);
  if (!names) return fail(std::move(names).error());
  for (const auto& [name, type] : columns) {
    if (has_name(*names, name)) continue;
    const std::string alter = std::string("ALTER TABLE journal ADD COLUMN ") + name + " " + type;
    if (auto s = sqlite_exec(db, alter); !s) return s;
  }
  return ok();
}

// The later columns, each group added after every earlier step so that older copies of the
// program read the file as before:
// - the write-ahead state: `pending` says a write into the game is under way ('apply', 'undo' or
//   'take_back') and `write_plan` keeps the steps of a pending clause-list write;
// - a start or end set row judged against the date the same call sets at the other end of the
//   contract carries that companion: its field ("start" or "end") and its date (day of the year
//   plus year × 65536); a settle meeting such a row still pending takes the date back unless the
//   game holds the companion's date;
// - the writer of pending rows: the process (pid and start time) whose job announced them, so
//   that a settle leaves alone the rows of a copy of the program that still runs;
// - how far an undo got: on a row pending 'undo', 'waiting' while its unit is not reached and
//   'in_flight' while its unit is the one being written (NULL on rows of older copies).
Status add_later_columns(sqlite3* db) {
  return add_missing_columns(db, {{"pending", "TEXT"},
                                  {"write_plan", "TEXT"},
                                  {"companion_field", "TEXT"},
                                  {"companion_date", "INTEGER"},
                                  {"writer_pid", "INTEGER"},
                                  {"writer_started", "INTEGER"},
                                  {"undo_mark", "TEXT"}});
}

// Two copies of the program opening one new or older file at once would both find a column
// missing and the second ALTER would fail: when anything is missing, the steps run again inside
// one write transaction, which the other copy waits for (busy timeout) and then finds done.
Status migrate_once(sqlite3* db) {
  auto names = journal_columns(db);
  if (!names) return fail(std::move(names).error());
  if (names->size() >= 2 && names->back() == "undo_mark") return ok();  // the current layout
  auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return fail(std::move(tx).error());
  if (auto s = migrate_journal(db); !s) return s;
  if (auto s = add_later_columns(db); !s) return s;
  return tx->commit();
}

// Switches the file to the write-ahead log, waiting as the busy timeout says while another
// process holds a transaction on an older file in rollback-journal mode. SQLite refuses the
// switch at once in that case and never calls the busy handler, so the write lock is waited for
// first (BEGIN IMMEDIATE waits on the busy handler; an empty transaction commits without
// writing), and a switch still refused (a reader keeps its lock) is tried again until the time
// is up. A file already in the log switches at once, without a transaction.
Status switch_to_wal(sqlite3* db) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kJournalBusyTimeoutMs);
  const auto busy = [db] { return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY; };
  bool waited_for_writer = false;
  for (;;) {
    Status s = sqlite_exec(db, "PRAGMA journal_mode=WAL");
    if (s || !busy()) return s;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return s;
    if (!waited_for_writer) {
      waited_for_writer = true;
      sqlite3_busy_timeout(db, static_cast<int>(left));
      auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
      sqlite3_busy_timeout(db, kJournalBusyTimeoutMs);
      if (!tx) return fail(std::move(tx).error());
      if (auto c = tx->commit(); !c) return c;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
  }
}

}  // namespace

Result<sqlite3_stmt*> Journal::statement(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) {
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return it->second.get();
  }
  auto stmt = sqlite_prepare(db_.get(), sql);
  if (!stmt) return fail(std::move(stmt).error());
  sqlite3_stmt* raw = stmt->get();
  cache_.emplace(std::move(key), std::move(*stmt));
  return raw;
}

Result<Journal> open_journal(const std::filesystem::path& path) {
  if (auto s = create_parent_dirs(path); !s) return fail(std::move(s).error());
  // Every user holds the journal lock of the application around its use (the statement cache
  // of `Journal` is not safe for two threads either), so SQLite's own lock per call, a third of
  // the cost of listing a long journal, buys nothing.
  auto db = sqlite_open(path, SqliteThreads::kOneUserAtATime);
  if (!db) return fail(std::move(db).error());
  // A second running copy of the program may hold the write lock for a moment: wait for it.
  sqlite3_busy_timeout(db->get(), kJournalBusyTimeoutMs);
  // Write-ahead log, synced at checkpoints: an apply commits once per CA group and undo once
  // per entry, and a sync per commit would cost seconds per thousand. What a crash of the
  // machine could lose is the last commits, and such a crash takes the game's memory (and with
  // it every write those rows describe) down too; the file itself stays consistent.
  if (auto s = switch_to_wal(db->get()); !s) return fail(std::move(s).error());
  if (auto s = sqlite_exec(db->get(), "PRAGMA synchronous=NORMAL"); !s)
    return fail(std::move(s).error());
  if (auto s = sqlite_exec(db->get(), kCreateJournal); !s) return fail(std::move(s).error());
  if (auto s = migrate_once(db->get()); !s) return fail(std::move(s).error());
  if (auto s = sqlite_exec(db->get(), kCreateJournalIndexes); !s) return fail(std::move(s).error());
  if (auto s = sqlite_exec(db->get(), kCreateSavedFilters); !s) return fail(std::move(s).error());
  return Journal(std::move(*db));
}

}  // namespace fm_core
