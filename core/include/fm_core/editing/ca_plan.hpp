// ca_plan.hpp — what the current (`ca`) and potential ability (`pa`) of each player named by a
// list of edits will be after them: an explicit ca edit, else a caller's override, else (with
// `auto_ca` and at least one edit of a visible attribute) the model's estimate from the attribute
// changes, else unchanged. The preview shows each row as the player's `ca` block; the apply
// engine appends the row's derived CA/PA edits to the edits it writes. The plan only reads the
// game (one decode per planned player).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/analysis/ca.hpp"
#include "fm_core/common/edit.hpp"
#include "fm_core/editing/edit_json.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

struct CaPlan {
  std::string first_name;
  std::string last_name;
  std::string birth;
  std::vector<Edit> derived;       // zero, one (CA) or two (CA, then PA) edits
  std::optional<std::string> message;  // "ca_model_unavailable"
  double margin = 0;               // the fit's rmse when estimated
  bool estimated = false;
  std::uint8_t ca_old = 0;
  std::uint8_t ca_new = 0;
  std::uint8_t pa_old = 0;
  std::uint8_t pa_new = 0;
};

// One row per player that needs a current-ability decision, in order of first appearance.
// Never fails: a player that cannot be found uniquely or decoded, or whose ca or pa is unknown,
// gets no row; `model` null means none (rows that need the estimate say "ca_model_unavailable").
std::vector<CaPlan> plan_edits(const GameProcess& game, const IdentityIndex& index,
                               const CaModel* model, std::span<const Edit> edits,
                               const EditOptions& options);

// The new ca of a player whose attributes change from `old_attrs` to `new_attrs`: ca_old plus
// the weighted difference under `fit`, rounded half away from zero, clamped to 1..200.
std::uint8_t estimate_ca(const CaFit& fit, std::span<const std::uint8_t> old_attrs,
                         std::span<const std::uint8_t> new_attrs, std::uint8_t ca_old);

}  // namespace fm_core
