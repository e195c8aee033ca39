// journal_pending_test.cpp — whose pending rows a settle takes. Every announcement (the inserts of
// an apply and of contract changes, the marks of an undo) names this process as the row's writer;
// a settle then takes the rows of this process, of a writer that ended, of a pid now held by
// another process, and of older copies that named no writer, and leaves alone those of another
// copy that still runs.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/common/sqlite.hpp"
#include "fm_core/contracts/contract_journal.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_write.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_writer_process.hpp"

namespace {

using fm_core::PendingScope;
using fm_core::WriterProcess;

// Another process that runs until end() or the object goes: a child blocked reading a pipe.
class OtherProcess {
 public:
  // The child blocks reading the pipe until every copy of its write end is closed. fork also
  // copies descriptors already open, so an object made later holds the write end of an earlier one
  // and must end first; otherwise the earlier child sees no end of file and end() waits for it.
  // Destruction in reverse order of declaration keeps to this.
  OtherProcess() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    // The child closes its own copy of the write end first, or its read would wait on itself
    // forever.
    if (pid_ == 0) {
      ::close(fds[1]);
      // The read returns 0 once the write end is closed. _exit then leaves without running the
      // exit handlers or flushing the buffers copied from the test process.
      char c;
      (void)::read(fds[0], &c, 1);
      ::_exit(0);
    }
    ::close(fds[0]);
    pipe_ = fds[1];
    // The creation time is read while the child is certain to exist, held by the open pipe, and
    // kept so that writer() still names it after it has ended.
    auto handle = fm_core::system_process_backend().open_process(
        static_cast<std::uint32_t>(pid_), fm_core::ProcessAccess::kQueryLimited);
    EXPECT_TRUE(handle);
    if (handle) writer_ = {static_cast<std::uint32_t>(pid_), *(*handle)->creation_time()};
  }
  ~OtherProcess() { end(); }
  // Ends the process and reaps it.
  void end() {
    // A second call does nothing, so a test may end the process early and leave the destructor to
    // run later.
    if (pipe_ < 0) return;
    ::close(pipe_);
    // Waiting for the child matters as much as closing the pipe: until it is reaped, an exited
    // child still holds its pid. After end() returns, the process is gone.
    pipe_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }
  const WriterProcess& writer() const { return writer_; }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  WriterProcess writer_;
};

// Plain SQL is used so that a test can choose the writer, which the real announcements set
// themselves. Without a writer the two parameters stay unbound, and SQLite stores NULL for them.
std::int64_t insert_pending_row(fm_core::Journal& journal, std::optional<WriterProcess> writer) {
  auto stmt = fm_core::sqlite_prepare(
      journal.db(),
      "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
      "status, pending, writer_pid, writer_started) VALUES ('run', 1, 'Ada', 'Li', '2001-02-03', "
      "'pace', 50, 60, 'applied', 'apply', ?1, ?2)");
  EXPECT_TRUE(stmt);
  if (writer) {
    EXPECT_TRUE(fm_core::bind_int64(stmt->get(), 1, writer->pid));
    // SQLite integers are signed, so the start time is cast here and cast back in writer_of().
    EXPECT_TRUE(fm_core::bind_int64(stmt->get(), 2, static_cast<std::int64_t>(writer->started)));
  }
  EXPECT_TRUE(fm_core::step_done(stmt->get()));
  return sqlite3_last_insert_rowid(journal.db());
}

// A row names a writer only when both columns are filled; if either is NULL, the answer is empty.
// The row must exist.
std::optional<WriterProcess> writer_of(fm_core::Journal& journal, std::int64_t id) {
  auto stmt = fm_core::sqlite_prepare(
      journal.db(), "SELECT writer_pid, writer_started FROM journal WHERE id=?1");
  EXPECT_TRUE(stmt && fm_core::bind_int64(stmt->get(), 1, id));
  EXPECT_TRUE(*fm_core::step_row(stmt->get()));
  auto pid = *fm_core::column_opt_int64(stmt->get(), 0);
  auto started = *fm_core::column_opt_int64(stmt->get(), 1);
  if (!pid || !started) return std::nullopt;
  return WriterProcess{static_cast<std::uint32_t>(*pid), static_cast<std::uint64_t>(*started)};
}

// A set is compared so that the tests do not depend on the order in which rows are listed.
std::set<std::int64_t> ids_of(const std::vector<fm_core::PendingEntry>& rows) {
  std::set<std::int64_t> ids;
  for (const auto& p : rows) ids.insert(p.entry.id);
  return ids;
}

TEST(PendingRows, SettleLeavesAloneOnlyTheRowsOfAnotherCopyThatStillRuns) {
  auto journal = edit_test::temp_journal("pending_writers");
  const auto self = fm_core::this_writer_process();
  ASSERT_TRUE(self);
  OtherProcess running;
  OtherProcess ended;
  ended.end();
  // The pid belongs to a live process, but the start time is off by one, so the pair names a
  // different process. Matching on the pid alone would wrongly leave this row alone.
  const WriterProcess reused{running.writer().pid, running.writer().started + 1};

  const std::vector<std::pair<const char*, std::optional<WriterProcess>>> taken = {
      {"this process", *self}, {"a writer that ended", ended.writer()},
      {"a pid now held by another process", reused}, {"no writer named", std::nullopt}};
  std::set<std::int64_t> settled;
  for (const auto& [what, writer] : taken) settled.insert(insert_pending_row(journal, writer));
  const std::int64_t left_alone = insert_pending_row(journal, running.writer());

  // The default scope returns the four rows a settle may take, while kEveryJob also returns the
  // running copy's row, making five.
  auto to_settle = fm_core::pending_rows(journal);
  ASSERT_TRUE(to_settle);
  EXPECT_EQ(ids_of(*to_settle), settled);
  auto every = fm_core::pending_rows(journal, PendingScope::kEveryJob);
  ASSERT_TRUE(every);
  EXPECT_EQ(every->size(), settled.size() + 1);
  EXPECT_TRUE(*fm_core::any_pending_rows(journal));

  // With only the running copy's row pending, there is nothing to settle.
  ASSERT_TRUE(fm_core::sqlite_exec(journal.db(), "UPDATE journal SET pending=NULL WHERE id<>" +
                                                     std::to_string(left_alone)));
  EXPECT_FALSE(*fm_core::any_pending_rows(journal));
  EXPECT_TRUE(*fm_core::any_pending_rows(journal, PendingScope::kEveryJob));
  // Once it has ended, its row is settled like any other.
  running.end();
  // Nothing in the row has changed since the check above, so the answer depends on whether the
  // writer runs at the time of the call.
  EXPECT_TRUE(*fm_core::any_pending_rows(journal));
  EXPECT_EQ(ids_of(*fm_core::pending_rows(journal)), std::set<std::int64_t>{left_alone});
}

TEST(PendingRows, EveryAnnouncementNamesThisProcessAsItsWriter) {
  auto journal = edit_test::temp_journal("pending_announce");
  // The undo cases start from rows written by this other process, so they pass only if the undo
  // replaces the writer already stored.
  OtherProcess other;
  const fm_core::Identity who{"Ada", "Li", "2001-02-03"};
  fm_core::Edit edit;
  edit.first_name = who.first_name;
  edit.last_name = who.last_name;
  edit.birth = who.birth;
  edit.attr = "pace";
  const std::string group = "g1-0";
  fm_core::ClauseRemovalPlan removal;
  removal.kind = "min_release_fee";
  removal.item_bytes.assign(8, std::byte{1});
  // A failed insert becomes -1, which the id check in the loop below reports under the name of the
  // announcer.
  const auto first_id = [](auto inserted) { return inserted ? inserted->front() : -1; };
  const std::vector<std::pair<const char*, std::function<std::int64_t()>>> announcers = {
      {"single edit",
       [&] {
         const fm_core::PendingApplyRow row{&edit, 50, 60, nullptr};
         return first_id(fm_core::insert_pending_apply_rows(journal, "run", std::span(&row, 1)));
       }},
      {"group change",
       [&] {
         const fm_core::PendingApplyRow row{&edit, 50, 60, &group};
         return first_id(fm_core::insert_pending_apply_rows(journal, "run", std::span(&row, 1)));
       }},
      {"contract value",
       [&] { return *fm_core::insert_contract_set_row(journal, "run", who, "wage", 1, 2, 4); }},
      {"clause removal",
       [&] {
         return *fm_core::insert_contract_removal_row(journal, "run", who, removal, group, "plan");
       }},
      {"undo",
       [&] {
         // The row is first settled, as an undo starts from a row that is no longer pending, and
         // then announced again for the undo.
         const std::int64_t id = insert_pending_row(journal, other.writer());
         EXPECT_TRUE(fm_core::commit_row_outcome(journal, id, &fm_core::RowOutcomes::settled));
         EXPECT_TRUE(fm_core::announce_undo(journal, std::span(&id, 1)));
         return id;
       }},
      {"undo by plan",
       [&] {
         const std::int64_t id = insert_pending_row(journal, other.writer());
         EXPECT_TRUE(fm_core::commit_row_outcome(journal, id, &fm_core::RowOutcomes::settled));
         EXPECT_TRUE(fm_core::announce_undo_plan(journal, id, "plan"));
         return id;
       }},
  };
  for (const auto& [what, announce] : announcers) {
    // Each announcer runs only here, one per turn, and all of them add to the same journal, so the
    // check goes by the id returned.
    const std::int64_t id = announce();
    ASSERT_GT(id, 0) << what;
    EXPECT_EQ(writer_of(journal, id), fm_core::this_writer_process()) << what;
  }
}

}  // namespace
