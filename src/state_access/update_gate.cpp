// update_gate.cpp — the flag is only touched under the journal lock, so a writer that holds the
// lock sees a settled value for the whole of its job.
#include "state_access/update_gate.hpp"

namespace app_lib {

fm_core::Status refuse_while_updating(const Ctx& ctx) {
  if (ctx.update_installing) return fm_core::fail("update_installing");
  return fm_core::ok();
}

bool CtxWriteGate::hold_writes() {
  std::lock_guard lock(ctx_->journal_mutex);
  if (ctx_->update_installing) return false;
  ctx_->update_installing = true;
  return true;
}

void CtxWriteGate::release_writes() {
  std::lock_guard lock(ctx_->journal_mutex);
  ctx_->update_installing = false;
}

}  // namespace app_lib
