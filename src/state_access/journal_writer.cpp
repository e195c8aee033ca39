// journal_writer.cpp — the journal hold of writing jobs with the cross-process writer lock and
// the settling of rows left pending.
#include "state_access/journal_writer.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/states.hpp"
#include "fm_core/contracts/contract_settle.hpp"

namespace app_lib {

fm_core::Result<WriterHold> hold_journal_writer(shell::App& app,
                                                fm_core::ProcessBackend& backend) {
  auto hold = hold_journal(app);
  if (!hold) return fm_core::fail(std::move(hold).error());
  auto lock = fm_core::lock_journal_writer(hold->journal());
  if (!lock) return fm_core::fail(std::move(lock).error());
  (void)fm_core::settle_pending_rows(backend, hold->journal());
  return WriterHold(std::move(*hold), std::move(*lock));
}

void settle_after_connect(shell::App& app, fm_core::ProcessBackend& backend) {
  {
    // A run that never wrote has no journal to settle: connecting creates none.
    Ctx& ctx = app.state<Ctx>();
    std::lock_guard lock(ctx.journal_mutex);
    if (!ctx.journal_conn) {
      auto dir = app.app_data_dir();
      std::error_code error;
      if (!dir || !std::filesystem::exists(*dir / "journal.db", error)) return;
    }
  }
  (void)hold_journal_writer(app, backend);
}

}  // namespace app_lib
