// preview.cpp — the preview of staged edits.
#include "fm_core/editing/preview.hpp"

#include <cmath>

#include "fm_core/common/json_write.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {
namespace {

// Shows what staged edits would do to the connected game, without writing a game byte here.
// preview_apply_edits finds the players, builds the identity index and the CA plan, has
// preview_items check each edit against the game's current bytes, and turns the result into JSON.
// Every edit yields one item in input order, and one that fails carries an error code instead of
// ending the preview. Edits of one player are judged together, so a pair of staged values is
// tested as it would end up.
bool same_identity(const Edit& a, const Edit& b) {
  return a.first_name == b.first_name && a.last_name == b.last_name && a.birth == b.birth;
}

// The raw byte of the first edit of `kind` for the player of `item`, when it resolves.
std::optional<std::uint8_t> staged_ability(std::span<const Edit> edits, const Edit& item,
                                           EditKind kind) {
  for (const Edit& e : edits) {
    if (e.kind != kind || !same_identity(e, item)) continue;
    EditTarget t = resolve_edit_target(e);
    // The first match decides, even when later ones would resolve. On nullopt the caller uses the
    // game's CA in place of a staged one, or skips the range test for PA.
    if (!t.resolved) return std::nullopt;
    return t.raw;
  }
  return std::nullopt;
}

// The shown value of one foot: the first staged edit of it (display 1..20), else the game's.
std::optional<std::uint8_t> foot_value(const GameProcess& game, std::uint64_t addr,
                                       std::span<const Edit> edits, const Edit& item,
                                       std::string_view foot) {
  for (const Edit& e : edits) {
    if (e.kind != EditKind::Attr || e.attr != foot || !same_identity(e, item)) continue;
    if (e.display >= 1 && e.display <= 20) return e.display;
    // A display outside the range ends the search: with 0 staged first and 12 after it, the game's
    // byte is still used.
    break;
  }
  // The index is dereferenced unchecked, so `foot` must be a name attribute_game_index knows; the
  // callers pass two fixed names.
  auto byte = read_game_byte(game, addr + kAttributeBase + *attribute_game_index(foot));
  if (!byte) return std::nullopt;
  return display_from_game_byte(*byte);
}

}  // namespace

std::vector<PreviewItem> preview_items(const GameProcess& game, const IdentityIndex& index,
                                       std::span<const CaPlan> plan, std::span<const Edit> edits) {
  std::vector<PreviewItem> items;
  items.reserve(edits.size());
  for (const Edit& e : edits) {
    PreviewItem item;
    item.edit = e;
    // CA and PA come from `value`, and one that is missing or does not fit a byte shows as 0: 300
    // gives 0, not the 44 a bare cast would.
    if (e.kind == EditKind::Ca || e.kind == EditKind::Pa)
      item.new_display =
          e.value && *e.value >= 0 && *e.value <= 255 ? static_cast<std::uint8_t>(*e.value) : 0;
    else
      item.new_display = e.display;
    for (const CaPlan& row : plan)
      if (row.first_name == e.first_name && row.last_name == e.last_name && row.birth == e.birth) {
        // Points into `plan`, so the plan must outlive the items. Every edit of the player gets
        // this row, whatever its kind.
        item.ca = &row;
        break;
      }

    // The lambda lets a failed step return early while the item is still pushed below, with
    // `resolved` unset.
    [&] {
      EditTarget t = resolve_edit_target(e);
      if (!t.resolved) return void(item.error = t.code);
      auto addr = lookup_identity(index, {e.first_name, e.last_name, e.birth});
      if (!addr) return void(item.error = addr.error().code);
      auto current = read_game_byte(game, *addr + t.offset);
      if (!current) return void(item.error = "not_found");
      // Set before the pair checks, so an item can be resolved and still carry "out_of_range".
      item.resolved = true;
      item.old_display = e.kind == EditKind::Attr ? display_from_game_byte(*current) : *current;
      if (e.kind == EditKind::Ca || e.kind == EditKind::Pa) {
        auto ca_now = read_game_byte(game, *addr + kCaOffset);
        auto pa_now = read_game_byte(game, *addr + kPaOffset);
        if (ca_now && pa_now) {
          const auto staged_ca = staged_ability(edits, e, EditKind::Ca);
          const auto staged_pa = staged_ability(edits, e, EditKind::Pa);
          // With CA 140 in the game, staged CA 160 and staged PA 155, 155 < 160 marks both the CA
          // and the PA item.
          if (staged_pa && *staged_pa < staged_ca.value_or(*ca_now)) item.error = "out_of_range";
        }
      } else if (e.kind == EditKind::Attr && (e.attr == "left_foot" || e.attr == "right_foot")) {
        auto left = foot_value(game, *addr, edits, e, "left_foot");
        auto right = foot_value(game, *addr, edits, e, "right_foot");
        // Feet at 14 and 12 warn; a single 15 is enough to prevent it. The warning leaves `error`
        // alone.
        if (left && right && *left < 15 && *right < 15) item.warnings.push_back("weak_both_feet");
      }
    }();
    items.push_back(std::move(item));
  }
  return items;
}

std::string preview_answer_json(std::span<const PreviewItem> items) {
  std::string out;
  JsonObjectWriter top(out);
  std::string& list = top.key("items");
  list += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PreviewItem& item = items[i];
    if (i) list += ',';
    JsonObjectWriter w(list);
    write_edit_json(w, item.edit);
    w.key("resolved") += item.resolved ? "true" : "false";
    w.key("old_display") += item.old_display ? std::to_string(*item.old_display) : "null";
    w.key("new_display") += std::to_string(item.new_display);
    std::string& error = w.key("error");
    if (item.error)
      append_json_string(error, *item.error);
    else
      error += "null";
    // `ca` and `warnings` are left out when there is nothing to show, whereas `old_display` and
    // `error` are written as null.
    if (item.ca) {
      const CaPlan& p = *item.ca;
      JsonObjectWriter c(w.key("ca"));
      c.key("old") += std::to_string(p.ca_old);
      c.key("new") += std::to_string(p.ca_new);
      c.key("estimated") += p.estimated ? "true" : "false";
      std::string& margin = c.key("margin");
      // JSON has no form for infinity or NaN.
      if (std::isfinite(p.margin)) {
        nlohmann::json m = p.margin;
        margin += m.dump();
      } else {
        margin += "null";
      }
      c.key("pa_old") += std::to_string(p.pa_old);
      c.key("pa_new") += std::to_string(p.pa_new);
      if (p.message) append_json_string(c.key("message"), *p.message);
      c.close();
    }
    if (!item.warnings.empty()) {
      std::string& warnings = w.key("warnings");
      warnings += '[';
      for (std::size_t k = 0; k < item.warnings.size(); ++k) {
        if (k) warnings += ',';
        append_json_string(warnings, item.warnings[k]);
      }
      warnings += ']';
    }
    w.close();
  }
  list += ']';
  top.close();
  return out;
}

Result<std::string> preview_apply_edits(ProcessBackend& backend, std::span<const Edit> edits,
                                        const EditOptions& options, const CaModel* model) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  bool any = false;
  for (const Edit& e : edits)
    if (resolve_edit_target(e).resolved) {
      any = true;
      break;
    }
  std::vector<std::uint64_t> candidates;
  // The scan is skipped when no edit resolves: preview_items then stops at each edit's own code
  // before it looks into the empty index.
  if (any) candidates = find_instances(*game, game->player_vtable);
  const IdentityIndex index = build_identity_index(*game, candidates);
  const std::vector<CaPlan> plan = plan_edits(*game, index, model, edits, options);
  const std::vector<PreviewItem> items = preview_items(*game, index, plan, edits);
  return preview_answer_json(items);
}

}  // namespace fm_core
