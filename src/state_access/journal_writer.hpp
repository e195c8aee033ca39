// journal_writer.hpp — what a job that writes into the game holds: the context's journal lock
// with the open journal (journal_access.hpp) and the writer lock across running copies of the
// program (journal_writer_lock.hpp, on journal.db's folder), taken in that order, and with the
// rows an earlier job left pending settled first. Held to the end of the job.
#pragma once

#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_writer_lock.hpp"
#include "state_access/journal_access.hpp"

namespace app_lib {

class WriterHold {
 public:
  WriterHold(JournalHold hold, fm_core::JournalWriterLock lock)
      : hold_(std::move(hold)), lock_(std::move(lock)) {}
  fm_core::Journal& journal() const { return hold_.journal(); }

 private:
  JournalHold hold_;  // destroyed after lock_: the writer lock is released first
  fm_core::JournalWriterLock lock_;
};

// The journal hold, then the writer lock (at most the journal's busy timeout; then
// "writer_busy: another copy of the program is writing to the game"), then the settling of
// pending rows on the game of `backend` (a settling that fails leaves them pending: undo refuses
// them and the next job tries again). Errors: those of hold_journal, or the lock's.
fm_core::Result<WriterHold> hold_journal_writer(shell::App& app,
                                                fm_core::ProcessBackend& backend);

// After a connect: settles what an earlier run left pending, when the journal and its writer
// lock can be had; every failure leaves things as they are.
void settle_after_connect(shell::App& app, fm_core::ProcessBackend& backend);

}  // namespace app_lib
