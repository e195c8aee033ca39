// sqlite.cpp — connections, statements and strict column reads over the SQLite C API. Messages
// are copied out of SQLite at once: the connection's error buffer changes with the next call.
#include "fm_core/common/sqlite.hpp"

#include <system_error>

namespace fm_core {
namespace {

// Wraps the SQLite C API so that failures come back as results carrying a message. A caller opens
// a connection, prepares a statement, binds its parameters, steps it and then reads columns of the
// current row. The column readers refuse a value of another storage class where SQLite itself
// would convert it. A Transaction rolls back when destroyed unless its commit succeeded.
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// The readers call this before fetching the value, so the type named is the stored one; after a
// conversion SQLite leaves the reported type undefined.
Unexpected wrong_type(sqlite3_stmt* stmt, int col, const char* wanted) {
  const char* name = sqlite3_column_name(stmt, col);
  return fail("invalid column type " + std::string(storage_class_name(sqlite3_column_type(stmt, col))) +
              " at index " + std::to_string(col) + " (" + (name ? name : "?") + "), expected " + wanted);
}

Status bind_result(sqlite3_stmt* stmt, int rc) {
  if (rc == SQLITE_OK) return ok();
  return fail(sqlite_message(sqlite3_db_handle(stmt)));
}

}  // namespace

// The handle is null when SQLite could not allocate the connection, so there is no error buffer to
// ask.
std::string sqlite_message(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  const char* msg = sqlite3_errmsg(db);
  return msg ? msg : "unknown error";
}

Status create_parent_dirs(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare file name such as "data.db" has no parent, so there is nothing to create.
  if (parent.empty()) return ok();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<SqliteDb> sqlite_open(const std::filesystem::path& path, SqliteThreads threads) {
  sqlite3* raw = nullptr;
  // NOMUTEX drops the connection's own lock, so the caller must keep two threads from using it at
  // the same time. With 0 the library's default threading mode applies.
  const int mutex =
      threads == SqliteThreads::kOneUserAtATime ? SQLITE_OPEN_NOMUTEX : 0;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | mutex, nullptr);
  // The handle is wrapped before `rc` is looked at: a failed open usually still yields a
  // connection, which holds the message and has to be closed.
  SqliteDb db(raw);
  if (rc != SQLITE_OK) return fail(sqlite_message(db.get()));
  return db;
}

Result<SqliteStmt> sqlite_prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The tail pointer is null, so only the first statement in `sql` is compiled and text after it
  // goes unreported.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  SqliteStmt stmt(raw);
  if (rc != SQLITE_OK) return fail(sqlite_message(db));
  // SQL that is empty or only a comment prepares with SQLITE_OK and a null statement.
  if (!stmt) return fail("empty statement");
  return stmt;
}

Status sqlite_exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return ok();
  // The text is copied before the buffer is released; sqlite3_free accepts null.
  std::string text = msg ? msg : sqlite_message(db);
  sqlite3_free(msg);
  return fail(std::move(text));
}

// The object is made only once the BEGIN has succeeded, so a failed one triggers no rollback.
Result<Transaction> Transaction::begin(sqlite3* db, const char* begin_sql) {
  if (auto s = sqlite_exec(db, begin_sql); !s) return fail(std::move(s).error());
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::commit() {
  if (db_ == nullptr) return fail("no transaction");
  // A failed COMMIT leaves `db_` set, so the caller can try again or let the destructor roll back.
  // After success `db_` is null and a second commit reports "no transaction".
  if (auto s = sqlite_exec(db_, "COMMIT"); !s) return s;
  db_ = nullptr;
  return ok();
}

Status bind_int64(sqlite3_stmt* stmt, int idx, std::int64_t value) {
  return bind_result(stmt, sqlite3_bind_int64(stmt, idx, value));
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text may go away before the
// statement is stepped.
Status bind_text(sqlite3_stmt* stmt, int idx, std::string_view value) {
  return bind_result(stmt, sqlite3_bind_text64(stmt, idx, value.data(), value.size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status bind_blob(sqlite3_stmt* stmt, int idx, std::span<const std::uint8_t> value) {
  return bind_result(stmt,
                     sqlite3_bind_blob64(stmt, idx, value.data(), value.size(), SQLITE_TRANSIENT));
}

Status bind_null(sqlite3_stmt* stmt, int idx) {
  return bind_result(stmt, sqlite3_bind_null(stmt, idx));
}

Status bind_opt_text(sqlite3_stmt* stmt, int idx, const std::optional<std::string>& value) {
  return value ? bind_text(stmt, idx, *value) : bind_null(stmt, idx);
}

Status bind_opt_int64(sqlite3_stmt* stmt, int idx, std::optional<std::int64_t> value) {
  return value ? bind_int64(stmt, idx, *value) : bind_null(stmt, idx);
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> step_row(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_message(sqlite3_db_handle(stmt)));
}

Status step_done(sqlite3_stmt* stmt) {
  auto row = step_row(stmt);
  if (!row) return fail(std::move(row).error());
  if (*row) return fail("statement returned a row");
  return ok();
}

Result<std::int64_t> column_int64(sqlite3_stmt* stmt, int col) {
  // Without this check SQLite would convert, reading the text "12abc" as 12 and NULL as 0.
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return wrong_type(stmt, col, "integer");
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
}

Result<std::optional<std::int64_t>> column_opt_int64(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = column_int64(stmt, col);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::int64_t>{*v};
}

Result<std::string> column_text(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return wrong_type(stmt, col, "text");
  const auto* p = sqlite3_column_text(stmt, col);
  // The length is asked for after the text, so it counts the bytes of that UTF-8 form, and
  // embedded NUL bytes are kept.
  const int n = sqlite3_column_bytes(stmt, col);
  if (p == nullptr) return std::string{};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> column_opt_text(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = column_text(stmt, col);
  if (!v) return fail(std::move(v).error());
  return std::optional<std::string>{std::move(*v)};
}

Result<std::vector<std::uint8_t>> column_blob(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) != SQLITE_BLOB) return wrong_type(stmt, col, "blob");
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
  const int n = sqlite3_column_bytes(stmt, col);
  // SQLite gives a null pointer for a zero-length blob, which is a valid empty value here.
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

}  // namespace fm_core
