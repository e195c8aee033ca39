// journal_access.hpp — the one way to use journal.db: take Ctx's journal lock, open the file on
// first use (kept in Ctx until the process ends) and work on it while the hold lives. A failed
// opening keeps nothing, so the next user tries again. Writing jobs keep the hold to their end.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "app/states.hpp"
#include "fm_core/storage/journal_db.hpp"
#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// Ctx's journal lock together with the open journal. Move-only; the lock goes with the hold.
class JournalHold {
 public:
  JournalHold(std::unique_lock<std::mutex> lock, fm_core::Journal& journal)
      : lock_(std::move(lock)), journal_(&journal) {}
  fm_core::Journal& journal() const { return *journal_; }
  fm_core::Journal* operator->() const { return journal_; }

 private:
  std::unique_lock<std::mutex> lock_;
  fm_core::Journal* journal_;
};

// Waits for the journal lock, then opens "journal.db" in the folder that `data_dir` gives when
// Ctx holds no journal yet. Errors: the folder's error text, or open_journal's text unchanged;
// the lock is released before an error is returned.
using DataDirFn = std::function<fm_core::Result<std::filesystem::path>()>;
fm_core::Result<JournalHold> hold_journal(Ctx& ctx, const DataDirFn& data_dir);

// The same for the running application (its Ctx and application-data folder).
fm_core::Result<JournalHold> hold_journal(shell::App& app);

}  // namespace app_lib
