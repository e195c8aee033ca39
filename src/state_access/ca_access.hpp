// ca_access.hpp — the one way to the current-ability model: the model held in CaState, or a new
// one fitted on the loaded player list when none is held. Fitting holds CaState and then Store
// (always in that order) for the whole fit, so concurrent callers queue and receive the model
// the first of them built, and UI commands that read the list wait meanwhile.
#pragma once

#include <memory>

#include "app/states.hpp"
#include "fm_core/analysis/ca.hpp"

namespace app_lib {

// The shared model, fitted and kept in `ca` when none is held; null when the list gives none
// (fewer than 100 usable players, or no pooled fit), in which case nothing is kept and the next
// call tries again. Call from a command's task, not from a blocking job.
std::shared_ptr<const fm_core::CaModel> get_or_build_ca_model(Store& store, CaState& ca);

// Empties `ca`; connect and refresh_players call it after they replaced rows of the list.
void drop_ca_model(CaState& ca);

}  // namespace app_lib
