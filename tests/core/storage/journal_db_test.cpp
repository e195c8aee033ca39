// journal_db_test.cpp — opening journal.db: a new file, additive migration of older layouts with
// their rows kept, and the failures that are answered as message texts.
#include "fm_core/storage/journal_db.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "core/storage/store_test_util.hpp"

namespace fm_core {
namespace {

using namespace store_test;

// Opens journal.db in the states a user's disk may hold: absent, current, in older layouts, locked
// by another process, or damaged. The migration tests build an old table with raw SQL, open it
// through open_journal, then compare the column names and the values of the one old row. This list
// is the order in a new file; a migrated file matches it when the columns it lacked all belong at
// the end. LockHolder supplies the second process for the locking test.
const std::vector<std::string> kCurrentColumns{
    "id",       "session_id", "ts",      "first_name", "last_name",    "birth",
    "attr",     "old_raw",    "new_raw", "status",     "field_kind",   "width",
    "group_id", "proc_pid",   "proc_started", "op",    "list_id",      "item_idx",
    "item_bytes", "list_begin", "post_sig", "apply_id", "pending", "write_plan",
    "companion_field", "companion_date", "writer_pid", "writer_started", "undo_mark"};

std::vector<std::string> columns(sqlite3* db, const std::string& table) {
  std::vector<std::string> names;
  auto stmt = sqlite_prepare(db, "SELECT name FROM pragma_table_info(?1)");
  EXPECT_TRUE(stmt.has_value());
  if (!stmt || !bind_text(stmt->get(), 1, table)) return names;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) names.push_back(*column_text(stmt->get(), 0));
  return names;
}

class JournalDbTest : public ::testing::Test {
 protected:
  // The "appdata" folder is not created by the fixture, so opening a new journal has to create it,
  // and a test can put a plain file in its place.
  std::filesystem::path path() const { return dir_.path() / "appdata" / "journal.db"; }

  // Writes a journal table with the first ten columns plus `extra`, and one row in it.
  void write_old_layout(const std::string& extra_columns, const std::string& extra_values) {
    std::filesystem::create_directories(path().parent_path());
    auto raw = raw_open(path());
    raw_exec(raw.get(),
             "CREATE TABLE journal(id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT "
             "NULL, ts INTEGER NOT NULL, first_name TEXT NOT NULL, last_name TEXT NOT NULL, "
             "birth TEXT NOT NULL, attr TEXT NOT NULL, old_raw INTEGER NOT NULL, new_raw INTEGER "
             "NOT NULL, status TEXT NOT NULL CHECK(status IN ('applied','undone'))" +
                 extra_columns + ")");
    // The insert names no columns, so extra_values must match extra_columns in number and order.
    // The id 41 would not come up by itself in a table with one row, so finding it later shows
    // that the row kept its id.
    raw_exec(raw.get(), "INSERT INTO journal VALUES(41, 's1', 100, 'Ada', 'Li', '2001-02-03', "
                        "'pace', 60, 75, 'undone'" + extra_values + ")");
  }

  // Two counts together: one row in all, and one with the ten original values unchanged. That
  // rules out a lost row, an altered one and a copy left beside it.
  void expect_old_row_kept(sqlite3* db) {
    EXPECT_EQ(raw_int(db, "SELECT COUNT(*) FROM journal"), 1);
    EXPECT_EQ(raw_int(db, "SELECT COUNT(*) FROM journal WHERE id=41 AND session_id='s1' AND "
                          "ts=100 AND first_name='Ada' AND last_name='Li' AND birth='2001-02-03' "
                          "AND attr='pace' AND old_raw=60 AND new_raw=75 AND status='undone'"),
              1);
  }

  TempDir dir_;
};

TEST_F(JournalDbTest, NewFileHasTheCurrentLayoutAndTheFilterTable) {
  // Captures stderr around the opening, which must print nothing when it creates the file.
  StderrCapture capture;
  auto journal = open_journal(path());
  EXPECT_EQ(capture.take(), "");
  ASSERT_TRUE(journal.has_value()) << journal.error().code;
  EXPECT_EQ(columns(journal->db(), "journal"), kCurrentColumns);
  EXPECT_EQ(columns(journal->db(), "saved_filters"),
            (std::vector<std::string>{"id", "name", "version", "payload", "created_at",
                                      "updated_at"}));
  // A journal just opened carries no apply id and no process until a caller sets them.
  EXPECT_FALSE(journal->apply_id().has_value());
  EXPECT_FALSE(journal->process().has_value());
}

TEST_F(JournalDbTest, CurrentFileIsReopenedWithoutChange) {
  {
    auto journal = open_journal(path());
    ASSERT_TRUE(journal.has_value());
    raw_exec(journal->db(), "INSERT INTO journal(session_id, ts, first_name, last_name, birth, "
                            "attr, old_raw, new_raw, status, apply_id) VALUES('s', 1, 'A', 'B', "
                            "'2000-01-01', 'pace', 1, 2, 'applied', 'x')");
  }
  // The block above has closed its journal, and SQLite moves the write-ahead log into the main
  // file when the last connection closes, so these bytes include the inserted row.
  const std::string before = read_file(path());
  auto journal = open_journal(path());
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(read_file(path()), before);
  EXPECT_EQ(raw_int(journal->db(), "SELECT COUNT(*) FROM journal WHERE apply_id='x'"), 1);
}

TEST_F(JournalDbTest, FirstLayoutIsMigratedInPlaceKeepingRows) {
  write_old_layout("", "");
  auto journal = open_journal(path());
  ASSERT_TRUE(journal.has_value()) << journal.error().code;
  EXPECT_EQ(columns(journal->db(), "journal"), kCurrentColumns);
  expect_old_row_kept(journal->db());
  // The old row takes the defaults of the added columns, 'attr' and 4, and columns without a
  // default read as NULL.
  EXPECT_EQ(raw_int(journal->db(), "SELECT COUNT(*) FROM journal WHERE field_kind='attr' AND "
                                   "width=4 AND group_id IS NULL AND apply_id IS NULL"),
            1);
}

TEST_F(JournalDbTest, LayoutLackingWidthAndPostSigGetsBoth) {
  // This table has 10 + 10 = 20 columns, with width and post_sig missing from the middle.
  write_old_layout(", field_kind TEXT NOT NULL DEFAULT 'attr', group_id TEXT, proc_pid INTEGER, "
                   "proc_started INTEGER, op TEXT, list_id TEXT, item_idx INTEGER, item_bytes "
                   "TEXT, list_begin INTEGER, apply_id TEXT",
                   ", 'personality', 'g7', 99, 123, NULL, NULL, NULL, NULL, NULL, 'ap'");
  auto journal = open_journal(path());
  ASSERT_TRUE(journal.has_value()) << journal.error().code;
  const auto names = columns(journal->db(), "journal");
  // SQLite adds a column at the end, so with 20 in place the first new one lands at index 20, and
  // nine additions make 29. The order differs from a new file's, so statements on this table must
  // name their columns instead of counting on positions. This check also has to stop the test on a
  // mismatch, because the lines below index up to 28.
  ASSERT_EQ(names.size(), 29u);
  EXPECT_EQ(names[20], "width");
  EXPECT_EQ(names[21], "post_sig");
  EXPECT_EQ(names[22], "pending");  // the write-ahead columns come after every earlier step
  EXPECT_EQ(names[23], "write_plan");
  EXPECT_EQ(names[24], "companion_field");
  EXPECT_EQ(names[25], "companion_date");
  EXPECT_EQ(names[26], "writer_pid");  // and the writer's after them
  EXPECT_EQ(names[27], "writer_started");
  EXPECT_EQ(names[28], "undo_mark");  // and how far an undo got, last
  expect_old_row_kept(journal->db());
  // The values that were already in the later columns, such as 'g7' and 99, stay with their own
  // columns, while width gets its default and post_sig NULL.
  EXPECT_EQ(raw_int(journal->db(), "SELECT COUNT(*) FROM journal WHERE width=4 AND post_sig IS "
                                   "NULL AND field_kind='personality' AND group_id='g7' AND "
                                   "proc_pid=99 AND apply_id='ap'"),
            1);
  // The new columns behave like the declared ones for later rows.
  raw_exec(journal->db(), "INSERT INTO journal(session_id, ts, first_name, last_name, birth, "
                          "attr, old_raw, new_raw, status) VALUES('s', 1, 'A', 'B', "
                          "'2000-01-01', 'pace', 1, 2, 'applied')");
  EXPECT_EQ(raw_int(journal->db(), "SELECT width FROM journal WHERE session_id='s'"), 4);
}

// A file of the write-ahead layout (its last column write_plan) gets the companion columns.
TEST_F(JournalDbTest, WriteAheadLayoutGetsTheCompanionColumns) {
  // Has 10 + 14 = 24 columns in the current order, so the five that are added at the end give
  // exactly kCurrentColumns.
  write_old_layout(", field_kind TEXT NOT NULL DEFAULT 'attr', width INTEGER NOT NULL DEFAULT 4, "
                   "group_id TEXT, proc_pid INTEGER, proc_started INTEGER, op TEXT, list_id "
                   "TEXT, item_idx INTEGER, item_bytes TEXT, list_begin INTEGER, post_sig TEXT, "
                   "apply_id TEXT, pending TEXT, write_plan TEXT",
                   ", 'attr', 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                   "NULL, NULL");
  auto journal = open_journal(path());
  ASSERT_TRUE(journal.has_value()) << journal.error().code;
  EXPECT_EQ(columns(journal->db(), "journal"), kCurrentColumns);
  expect_old_row_kept(journal->db());
}

// Another process that holds a transaction on the file for 1.5 s: a read transaction, or a write
// transaction that adds a row. The child opens its own connection (SQLite's locks are per
// process) and says on a pipe when it holds the lock.
class LockHolder {
 public:
  // The parent returns from here when the child has reported its lock or has died. The child
  // leaves through _exit on each path, so it does not run the test program's exit handlers or
  // destroy objects copied from the parent, such as the temporary folder.
  LockHolder(const std::filesystem::path& path, bool write) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      sqlite3* db = nullptr;
      // A plain BEGIN takes no lock until the first statement, so the read variant needs the
      // SELECT to get its shared lock. BEGIN IMMEDIATE takes the write lock at once.
      const char* hold = write ? "BEGIN IMMEDIATE; INSERT INTO journal(session_id, ts, first_name, "
                                 "last_name, birth, attr, old_raw, new_raw, status) VALUES "
                                 "('held', 1, 'B', 'C', '2000-01-01', 'pace', 1, 2, 'applied')"
                               : "BEGIN; SELECT COUNT(*) FROM journal";
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, hold, nullptr, nullptr, nullptr) != SQLITE_OK)
        ::_exit(1);
      (void)!::write(fds[1], "h", 1);
      // Has to stay shorter than the busy timeout of open_journal, or the opening would give up
      // before the lock is released.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ::_exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 2);
    }
    ::close(fds[1]);
    // The parent has just closed its own writing end. If the child dies before it writes, no
    // writer is left and read returns 0, so holding_ stays false instead of the test hanging.
    char c = 0;
    holding_ = ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
  }
  // Reaps the child when a failed assertion leaves the test early; after an explicit ended_well()
  // it does nothing.
  ~LockHolder() { (void)ended_well(); }
  bool holding() const { return holding_; }
  // Waits for the child; true when it committed and ended normally.
  bool ended_well() {
    // Covers a failed fork and a second call: the first call swaps pid_ for -1, so the child is
    // waited for once and later calls answer false.
    if (pid_ <= 0) return false;
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    // The child exits with 0 after a good commit, 1 when it could not take the lock and 2 when the
    // commit failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

// An older file in rollback-journal mode with the 22 columns of the layout before the write-ahead
// state, held by another process's read or write transaction while the program opens it: the
// opening waits for the lock (up to the busy timeout), then switches the file to the write-ahead
// log and adds the missing columns.
TEST_F(JournalDbTest, OlderFileHeldByAnotherProcessIsWaitedForThenMigrated) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write transaction" : "read transaction");
    // Both rounds start from a fresh old file. Removing the whole folder also takes away the
    // migrated file of the first round and any log files beside it.
    std::filesystem::remove_all(path().parent_path());
    write_old_layout(
        ", field_kind TEXT NOT NULL DEFAULT 'attr', width INTEGER NOT NULL DEFAULT 4, group_id "
        "TEXT, proc_pid INTEGER, proc_started INTEGER, op TEXT, list_id TEXT, item_idx INTEGER, "
        "item_bytes TEXT, list_begin INTEGER, post_sig TEXT, apply_id TEXT",
        ", 'attr', 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL");
    {
      // Confirms the starting point: 10 + 12 = 22 columns and the rollback journal. The block
      // closes this connection before LockHolder forks, since an SQLite connection must not be
      // carried over into a child process.
      auto raw = raw_open(path());
      ASSERT_EQ(columns(raw.get(), "journal").size(), 22u);
      ASSERT_EQ(raw_int(raw.get(), "SELECT COUNT(*) FROM pragma_journal_mode WHERE "
                                   "journal_mode='delete'"),
                1);
    }
    LockHolder other(path(), write);
    // Without this, an opening that met no lock would pass and show nothing about waiting.
    ASSERT_TRUE(other.holding());
    const auto start = std::chrono::steady_clock::now();
    auto journal = open_journal(path());
    // Used for the failure message alone; the test sets no bound on the time.
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(journal.has_value()) << journal.error().code << " after "
                                     << std::chrono::duration<double>(waited).count() << " s";
    // The child's commit must succeed too: the waiting opening may not break the other process's
    // transaction.
    EXPECT_TRUE(other.ended_well());
    EXPECT_EQ(columns(journal->db(), "journal"), kCurrentColumns);
    EXPECT_EQ(raw_int(journal->db(), "SELECT COUNT(*) FROM pragma_journal_mode WHERE "
                                     "journal_mode='wal'"),
              1);
    EXPECT_EQ(raw_int(journal->db(), "SELECT COUNT(*) FROM journal WHERE id=41"), 1);
    // In the write round the other process committed its row while the opening waited, so the
    // migration has to keep that row beside the old one. The read round adds none.
    EXPECT_EQ(raw_int(journal->db(), "SELECT COUNT(*) FROM journal WHERE session_id='held'"),
              write ? 1 : 0);
  }
}

TEST_F(JournalDbTest, FailuresAnswerTheMessageTextAndLogNothing) {
  // The folder cannot be created: a file stands in its place.
  std::ofstream(dir_.path() / "appdata") << "not a folder";
  {
    StderrCapture capture;
    auto journal = open_journal(path());
    EXPECT_EQ(capture.take(), "");
    ASSERT_FALSE(journal.has_value());
    // The caller gets the actual message text, neither empty nor the general code.
    EXPECT_FALSE(journal.error().code.empty());
    EXPECT_NE(journal.error().code, "storage_failed");
  }
  // A damaged file: SQLite's message, and the file stays as it was.
  std::filesystem::remove(dir_.path() / "appdata");
  std::filesystem::create_directories(path().parent_path());
  // Filler without SQLite's file header, so the library refuses it as no database at all.
  const std::string garbage(4096, '\x5a');
  std::ofstream(path(), std::ios::binary) << garbage;
  auto journal = open_journal(path());
  ASSERT_FALSE(journal.has_value());
  EXPECT_EQ(journal.error().code, "file is not a database");
  // The refused file keeps its bytes; the opening does not replace it with a new journal.
  EXPECT_EQ(read_file(path()), garbage);
}

TEST_F(JournalDbTest, StatementCacheHandsBackTheSameResetStatement) {
  auto journal = open_journal(path());
  ASSERT_TRUE(journal.has_value());
  // Statements are cached by their SQL text, so asking again with the same text gives the same
  // handle. The handle is shared: asking for it again resets it, which ends a read still going on
  // through the earlier pointer.
  auto first = journal->statement("SELECT COUNT(*) FROM journal WHERE ts > ?1");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(bind_int64(*first, 1, 5).has_value());
  ASSERT_EQ(sqlite3_step(*first), SQLITE_ROW);  // left mid-way on purpose
  auto again = journal->statement("SELECT COUNT(*) FROM journal WHERE ts > ?1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(sqlite3_bind_parameter_count(*again), 1);
  // Not busy means that the half-read query was reset, so the next caller can bind and step from
  // the start.
  EXPECT_EQ(sqlite3_stmt_busy(*again), 0);
  // SQL that does not compile is answered as an error with SQLite's message, which names the
  // unknown column.
  auto bad = journal->statement("SELECT nope FROM journal");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().code.find("nope"), std::string::npos);
}

}  // namespace
}  // namespace fm_core
