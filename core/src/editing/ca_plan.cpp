// ca_plan.cpp — the current-ability decision per player of an edit list.
#include "fm_core/editing/ca_plan.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "fm_core/editing/edit_target.hpp"
#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {
namespace {

// Works out, for the players of an edit list, which current ability each should end up with and
// which extra ability edits follow from that. plan_edits groups the edits by player, drops those
// that call for no decision, decodes the rest from the game in one pass and then picks the new
// value by a fixed precedence. Where an estimate is needed, choose_fit selects the weights and
// estimate_ca turns attribute changes into an ability change. The groups point into the caller's
// edit span, so that span must outlive them.
struct PlayerEdits {
  Identity id;
  std::vector<const Edit*> edits;
};

// Groups keep the order in which players first appear, and edits keep their list order inside a
// group; plan_edits relies on this for its first-wins and last-wins rules.
std::vector<PlayerEdits> group_by_player(std::span<const Edit> edits) {
  std::vector<PlayerEdits> players;
  std::unordered_map<Identity, std::size_t, IdentityHash> seen;  // position in `players`
  for (const Edit& e : edits) {
    Identity id{e.first_name, e.last_name, e.birth};
    // The size is taken before the push, so it is the position the new group will get. For edits
    // of A, B, A the map hands out 0 and 1, and the third edit finds 0 again. The map keeps its
    // own copy of the key, which is why id may be moved afterwards.
    auto [it, fresh] = seen.try_emplace(id, players.size());
    if (fresh) players.push_back({std::move(id), {}});
    players[it->second].edits.push_back(&e);
  }
  return players;
}

// An attribute edit outside 1-20, or one without a visible position, neither starts an estimate
// nor changes the attributes used in it.
bool is_visible_attribute_edit(const Edit& e) {
  return e.kind == EditKind::Attr && attribute_position(e.attr) && e.display >= 1 &&
         e.display <= 20;
}

// Takes the fit for the group of the player's highest-rated position, the first one on a tie. The
// pooled fit serves when the ratings are incomplete or all zero, or when that group has no fit.
// The result refers into the model.
const CaFit& choose_fit(const CaModel& model, const Player& p) {
  if (p.positions.size() == kPositionCount) {
    const auto best = std::max_element(p.positions.begin(), p.positions.end());
    if (*best > 0) {
      const auto group = POSITION_GROUPS[static_cast<std::size_t>(best - p.positions.begin())];
      const auto& fit = model.groups[static_cast<std::size_t>(group)];
      if (fit) return *fit;
    }
  }
  return model.pooled;
}

Edit derived_edit(const Identity& id, EditKind kind, std::uint8_t value, std::uint8_t old) {
  Edit e;
  e.first_name = id.first_name;
  e.last_name = id.last_name;
  e.birth = id.birth;
  e.kind = kind;
  e.value = value;
  e.expected_old = old;
  return e;
}

}  // namespace

// Adds the weighted attribute changes to the old ability, then rounds and clamps to 1-200. With a
// weight of 1.2, raising an attribute from 10 to 13 adds 3.6, so 140 becomes 143.6 and then 144.
// Only indexes present in all three lists count.
std::uint8_t estimate_ca(const CaFit& fit, std::span<const std::uint8_t> old_attrs,
                         std::span<const std::uint8_t> new_attrs, std::uint8_t ca_old) {
  const std::size_t n = std::min({fit.weights.size(), old_attrs.size(), new_attrs.size()});
  double delta = 0;
  for (std::size_t i = 0; i < n; ++i)
    delta += (static_cast<double>(new_attrs[i]) - static_cast<double>(old_attrs[i])) *
             fit.weights[i];
  const double estimate = round_half_away(static_cast<double>(ca_old) + delta);
  return static_cast<std::uint8_t>(std::clamp(estimate, 1.0, 200.0));
}

// A valid Ca edit wins over an override, and an override wins over an estimate. Players whose
// identity is missing or ambiguous, or whose object yields no CA or PA, get no plan and no error.
std::vector<CaPlan> plan_edits(const GameProcess& game, const IdentityIndex& index,
                               const CaModel* model, std::span<const Edit> edits,
                               const EditOptions& options) {
  // First the decisions that need no game read, and the address of every player who needs
  // one; then those players decoded together in batches (one pass, shared caches) instead of
  // one object at a time.
  struct Pending {
    // Points into `players`, which must not grow once the first Pending is stored.
    const PlayerEdits* player;
    const CaOverride* override_ca;
    const Edit* ca_edit;
    const Edit* pa_edit;
    bool ca_valid;
    bool pa_valid;
    std::uint64_t addr;
  };
  const std::vector<PlayerEdits> players = group_by_player(edits);
  std::vector<Pending> pending;
  std::vector<std::uint64_t> addrs;
  for (const PlayerEdits& player : players) {
    const CaOverride* override_ca = nullptr;
    for (const CaOverride& o : options.ca_override)
      if (o.identity == player.id) {
        override_ca = &o;
        break;
      }
    bool trigger = false;
    const Edit* ca_edit = nullptr;
    const Edit* pa_edit = nullptr;
    for (const Edit* e : player.edits) {
      // A visible attribute edit asks for an estimate only when auto_ca is on.
      if (is_visible_attribute_edit(*e)) trigger = options.auto_ca;
      // The first edit of each ability kind counts; later ones of the same kind are ignored here.
      if (e->kind == EditKind::Ca && !ca_edit) ca_edit = e;
      if (e->kind == EditKind::Pa && !pa_edit) pa_edit = e;
    }
    const bool ca_valid = ca_edit && resolve_edit_target(*ca_edit).resolved;
    const bool pa_valid = pa_edit && resolve_edit_target(*pa_edit).resolved;
    // A Pa edit alone does not lead to a plan.
    if (!ca_valid && !override_ca && !trigger) continue;

    auto addr = lookup_identity(index, player.id);
    if (!addr) continue;
    pending.push_back({&player, override_ca, ca_edit, pa_edit, ca_valid, pa_valid, *addr});
    addrs.push_back(*addr);
  }
  DecodeCaches caches;
  const std::vector<Player> rows = decode_players(game, addrs, caches);
  // Rows are matched by address rather than position, so an object missing from the decoded rows
  // drops only its own player.
  std::unordered_map<std::uint64_t, const Player*> by_addr;
  for (const Player& row : rows) by_addr.emplace(row.addr, &row);

  std::vector<CaPlan> plans;
  for (const Pending& p : pending) {
    const PlayerEdits& player = *p.player;
    const CaOverride* override_ca = p.override_ca;
    const Edit* ca_edit = p.ca_edit;
    const Edit* pa_edit = p.pa_edit;
    const bool ca_valid = p.ca_valid;
    const bool pa_valid = p.pa_valid;
    const auto found = by_addr.find(p.addr);
    if (found == by_addr.end()) continue;
    const Player* decoded = found->second;
    if (!decoded->ca || !decoded->pa) continue;

    CaPlan plan;
    plan.first_name = player.id.first_name;
    plan.last_name = player.id.last_name;
    plan.birth = player.id.birth;
    plan.ca_old = *decoded->ca;
    plan.pa_old = *decoded->pa;
    bool derives = false;
    if (ca_valid) {
      plan.ca_new = static_cast<std::uint8_t>(*ca_edit->value);
    } else if (override_ca) {
      // An override is clamped instead of refused: 250 becomes 200 and 0 becomes 1.
      plan.ca_new = static_cast<std::uint8_t>(std::clamp<std::int64_t>(override_ca->ca, 1, 200));
      derives = true;
    } else if (!model) {
      plan.ca_new = plan.ca_old;
      plan.message = "ca_model_unavailable";
    } else {
      // Only a copy is changed, because the estimate needs both the old and the new attributes. If
      // an attribute is edited twice, the later edit stands.
      std::vector<std::uint8_t> changed = decoded->attrs;
      for (const Edit* e : player.edits) {
        if (!is_visible_attribute_edit(*e)) continue;
        const std::size_t pos = *attribute_position(e->attr);
        if (pos < changed.size()) changed[pos] = e->display;
      }
      const CaFit& fit = choose_fit(*model, *decoded);
      std::uint8_t estimate = estimate_ca(fit, decoded->attrs, changed, plan.ca_old);
      // A requested PA caps the estimate: 150 with a Pa edit of 145 gives 145.
      if (pa_valid)
        estimate = std::min<std::uint8_t>(
            estimate, static_cast<std::uint8_t>(std::max<std::int64_t>(1, *pa_edit->value)));
      plan.ca_new = estimate;
      plan.estimated = true;
      plan.margin = fit.rmse;
      derives = true;
    }
    // Without a valid Pa edit, PA rises just enough to keep up with CA: an old PA of 140 and a new
    // CA of 150 give 150.
    plan.pa_new = pa_valid ? static_cast<std::uint8_t>(*pa_edit->value)
                           : std::max(plan.pa_old, plan.ca_new);
    // A valid Ca edit is already in the caller's list, so `derives` stays false for it and nothing
    // is added.
    if (derives && plan.ca_new != plan.ca_old) {
      plan.derived.push_back(derived_edit(player.id, EditKind::Ca, plan.ca_new, plan.ca_old));
      if (!pa_valid && plan.pa_new != plan.pa_old)
        plan.derived.push_back(derived_edit(player.id, EditKind::Pa, plan.pa_new, plan.pa_old));
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace fm_core
