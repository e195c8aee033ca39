// sqlite.hpp — the thin layer over SQLite that both database files use: owned connections and
// statements, binding, stepping and typed column reads. Every failure is an `Error` whose code
// is the whole message text (SQLite's own, or ours for a value of the wrong type); the callers
// decide what that text becomes (snapshots.db turns it into "storage_failed", journal.db answers
// it as it is). A column read accepts only its own storage class, so a damaged row gives an
// error instead of a quietly converted value.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fm_core/common/lib.hpp"

namespace fm_core {

struct SqliteClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteClose>;

struct SqliteFinalize {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteFinalize>;

// Resets a borrowed statement (and clears its bindings) when the scope ends, so a cached
// statement never keeps a read transaction open.
class StmtReset {
 public:
  explicit StmtReset(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StmtReset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StmtReset(const StmtReset&) = delete;
  StmtReset& operator=(const StmtReset&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// An open transaction that rolls back unless `commit` succeeded. The begin statement is the
// caller's ("BEGIN IMMEDIATE" for a writer that first reads, so that it waits on the busy
// timeout for other writers instead of failing when it upgrades its lock).
class Transaction {
 public:
  static Result<Transaction> begin(sqlite3* db, const char* begin_sql);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;  // null once committed or moved from
};

// The connection's last error message (a fixed text when there is no connection).
std::string sqlite_message(sqlite3* db);

// How a connection may be used across threads. kShared: SQLite locks the connection around every
// call (any thread at any time). kOneUserAtATime: the owner guarantees that one thread at a time
// uses it (a lock of its own around every use), and SQLite takes no lock per call.
enum class SqliteThreads { kShared, kOneUserAtATime };

// Opens `path` for reading and writing, creating the file when missing. No pragma is set.
Result<SqliteDb> sqlite_open(const std::filesystem::path& path,
                             SqliteThreads threads = SqliteThreads::kShared);
// Creates the parent folder of `path` with its missing ancestors; the OS message on failure.
Status create_parent_dirs(const std::filesystem::path& path);

Result<SqliteStmt> sqlite_prepare(sqlite3* db, std::string_view sql);
// Runs one or more statements that return no rows of interest.
Status sqlite_exec(sqlite3* db, const std::string& sql);

Status bind_int64(sqlite3_stmt* stmt, int idx, std::int64_t value);
Status bind_text(sqlite3_stmt* stmt, int idx, std::string_view value);
Status bind_blob(sqlite3_stmt* stmt, int idx, std::span<const std::uint8_t> value);
Status bind_null(sqlite3_stmt* stmt, int idx);
Status bind_opt_text(sqlite3_stmt* stmt, int idx, const std::optional<std::string>& value);
Status bind_opt_int64(sqlite3_stmt* stmt, int idx, std::optional<std::int64_t> value);

// One step: true when a row is ready, false when the statement is done.
Result<bool> step_row(sqlite3_stmt* stmt);
// Steps a statement that must not return rows to its end.
Status step_done(sqlite3_stmt* stmt);

// Typed reads of column `col` of the current row. A value of another storage class (or NULL
// where the read is not optional) is an error.
Result<std::int64_t> column_int64(sqlite3_stmt* stmt, int col);
Result<std::optional<std::int64_t>> column_opt_int64(sqlite3_stmt* stmt, int col);
Result<std::string> column_text(sqlite3_stmt* stmt, int col);
Result<std::optional<std::string>> column_opt_text(sqlite3_stmt* stmt, int col);
Result<std::vector<std::uint8_t>> column_blob(sqlite3_stmt* stmt, int col);

}  // namespace fm_core
