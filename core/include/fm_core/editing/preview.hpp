// preview.hpp — what a list of staged edits would do, read from the game's memory and written
// nowhere: per edit whether it names exactly one player and a valid target, the value held now
// and the value it would get, the refusal code, the player's current-ability block and the
// "weak_both_feet" warning. It takes no lock and no backup, so it may run beside an apply; its
// values are those of the moment of each read. One scan, one index and one plan per call, and
// no scan at all when no edit has a valid target.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/editing/ca_plan.hpp"

namespace fm_core {

struct PreviewItem {
  Edit edit;
  bool resolved = false;
  std::optional<std::uint8_t> old_display;
  std::uint8_t new_display = 0;
  std::optional<std::string> error;
  const CaPlan* ca = nullptr;  // points into the plan the items were made with
  std::vector<std::string> warnings;
};

// The items of `edits` against an attached game (its index and plan made already).
std::vector<PreviewItem> preview_items(const GameProcess& game, const IdentityIndex& index,
                                       std::span<const CaPlan> plan, std::span<const Edit> edits);

// {"items":[…]} in the answer's key order.
std::string preview_answer_json(std::span<const PreviewItem> items);

// The whole preview: attach (error "not_connected"), scan, index, plan, items; the answer text.
Result<std::string> preview_apply_edits(ProcessBackend& backend, std::span<const Edit> edits,
                                        const EditOptions& options, const CaModel* model);

}  // namespace fm_core
