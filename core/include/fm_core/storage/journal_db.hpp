// journal_db.hpp — journal.db: the edit journal table and the saved filters, opened once per
// run and kept in the application's context until exit. Opening creates the folder and the file,
// creates the `journal` table, adds the columns that older layouts lack (additive only: rows are
// never rewritten or dropped) and creates `saved_filters`. Failures are the operating system's or
// SQLite's own message text, which the commands answer unchanged; nothing is logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fm_core/game_link/game_session.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/common/sqlite.hpp"

namespace fm_core {

// How long a statement on journal.db waits for another connection's lock before it fails.
inline constexpr int kJournalBusyTimeoutMs = 5000;

// The open journal.db. Not thread-safe: every user holds the context's journal lock while it
// uses the object.
class Journal {
 public:
  explicit Journal(SqliteDb db) : db_(std::move(db)) {}
  Journal(Journal&&) noexcept = default;
  Journal& operator=(Journal&&) noexcept = default;

  sqlite3* db() const noexcept { return db_.get(); }

  // A prepared statement for `sql` from the connection's cache, reset and with no bindings.
  // It stays owned by the Journal; wrap its use in a StmtReset. Error: SQLite's message.
  Result<sqlite3_stmt*> statement(std::string_view sql);

  // The apply call in progress (set and cleared by the apply engine); none after opening.
  const std::optional<std::string>& apply_id() const noexcept { return apply_id_; }
  void set_apply_id(std::optional<std::string> id) { apply_id_ = std::move(id); }

  // The game process the current writing job attached to; none after opening.
  const std::optional<GameSession>& process() const noexcept { return process_; }
  void set_process(std::optional<GameSession> process) { process_ = process; }

 private:
  SqliteDb db_;
  // Declared after db_, so the statements are finalised before the connection closes.
  std::unordered_map<std::string, SqliteStmt> cache_;
  std::optional<std::string> apply_id_;
  std::optional<GameSession> process_;
};

// Opens (creating folder and file when missing) and migrates journal.db at `path`. The error's
// code is the failure's whole message text.
Result<Journal> open_journal(const std::filesystem::path& path);

}  // namespace fm_core
