// ca_model_access.hpp — the current-ability model for the editing commands: the shared model of
// CaState, fitted on first use after a load; null when there is none.
#pragma once

#include <memory>

#include "app/command.hpp"
#include "fm_core/analysis/ca.hpp"

namespace app_lib::commands {

std::shared_ptr<const fm_core::CaModel> ca_model_for_edits(const CommandContext& ctx);

}  // namespace app_lib::commands
