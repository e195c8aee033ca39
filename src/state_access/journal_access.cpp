// journal_access.cpp — opening journal.db into Ctx on first use, under Ctx's journal lock.
#include "state_access/journal_access.hpp"

namespace app_lib {

fm_core::Result<JournalHold> hold_journal(Ctx& ctx, const DataDirFn& data_dir) {
  std::unique_lock lock(ctx.journal_mutex);
  if (!ctx.journal_conn) {
    // Runs with the journal lock held, so the callable must not take that lock itself.
    auto dir = data_dir();
    if (!dir) return fm_core::fail(std::move(dir).error());
    auto opened = fm_core::open_journal(*dir / "journal.db");
    if (!opened) return fm_core::fail(std::move(opened).error());
    ctx.journal_conn.emplace(std::move(*opened));
  }
  // The hold points into Ctx's own optional, so Ctx must outlive it; moving the lock in keeps the
  // mutex locked after this function returns.
  return JournalHold(std::move(lock), *ctx.journal_conn);
}

fm_core::Result<JournalHold> hold_journal(shell::App& app) {
  return hold_journal(app.state<Ctx>(), [&app] { return app.app_data_dir(); });
}

}  // namespace app_lib
