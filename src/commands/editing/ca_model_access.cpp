// ca_model_access.cpp — takes the shared model (CaState first, as the lock order says).
#include "commands/editing/ca_model_access.hpp"

#include <mutex>

#include "app/states.hpp"

namespace app_lib::commands {

std::shared_ptr<const fm_core::CaModel> ca_model_for_edits(const CommandContext& ctx) {
  CaState& ca = ctx.state<CaState>();
  std::lock_guard lock(ca.mutex);
  return ca.model;
}

}  // namespace app_lib::commands
