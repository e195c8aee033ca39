// update_gate.hpp — the program's side of the updater's write gate: an install or a restart
// waits for a running write into the game (it takes Ctx's journal lock, which every writing job
// holds to its end) and then keeps new writes out through Ctx::update_installing. Writing jobs
// call `refuse_while_updating` right after they take the journal lock.
#pragma once

#include <memory>

#include "app/states.hpp"
#include "fm_core/common/lib.hpp"
#include "updater/write_gate.hpp"

namespace app_lib {

// For every job that writes into the game: call with ctx.journal_mutex held, before the first
// write. Fails with "update_installing" while an update installs or the restart after it is due.
fm_core::Status refuse_while_updating(const Ctx& ctx);

class CtxWriteGate final : public updater::WriteGate {
 public:
  explicit CtxWriteGate(std::shared_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
  bool hold_writes() override;
  void release_writes() override;

 private:
  std::shared_ptr<Ctx> ctx_;
};

}  // namespace app_lib
