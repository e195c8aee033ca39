// command_table.cpp — the table of the 45 commands. A domain adds its work by filling in its
// rows: the body (declared in commands/commands.hpp, defined in commands/<domain>.cpp) and, for
// a record argument, its reader (`readers::named<&read_x>` or `readers::list_of<&read_x>`).
// A row whose body or reader is nullptr answers "not_implemented: <name>" once the arguments it
// can read have been read.
// The comment after a row names the shared states the body uses.
#include "app/command_table.hpp"

#include "app/arg_readers.hpp"
#include "commands/commands.hpp"
#include "fm_core/analysis/filters.hpp"
#include "fm_core/storage/diff_query.hpp"
#include "fm_core/common/identity_json.hpp"
#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/editing/bulk_plan.hpp"
#include "fm_core/editing/edit_json.hpp"
#include "fm_core/graphics/patch.hpp"
#include "fm_core/search/query.hpp"

namespace app_lib {

namespace {

using R = Runs;
using namespace readers;

// Readers of the record arguments.
constexpr ArgReader query = named<&fm_core::parse_query>;
constexpr ArgReader identity = named<&fm_core::read_identity_json>;
constexpr ArgReader identity_list = list_of<&fm_core::read_identity_json>;  // also NameKey
constexpr ArgReader diff_query = named<&fm_core::read_diff_query>;
constexpr ArgReader radar_filter = named<&fm_core::read_radar_filter>;
constexpr ArgReader similar_filter = named<&fm_core::read_similar_filter>;
constexpr ArgReader edit_list = named<&fm_core::read_edits_json>;
constexpr ArgReader options = named<&fm_core::read_options_json>;
constexpr ArgReader rule_list = list_of<&fm_core::read_rule_json>;
constexpr ArgReader contract_edit_list = list_of<&fm_core::read_contract_edit_json>;
constexpr ArgReader graphics_patch = named<&fm_core::graphics::read_graphics_patch>;

constexpr bool req = kRequired;
constexpr bool opt = kOptional;

// clang-format off
CommandTable make_table() {
  return {
      // Answered inside the dispatcher.
      {"search", R::Ui, {{"q", query, req}}, commands::search},  // Store
      {"uids_by_name", R::Ui, {{"keys", identity_list, req}}, commands::uids_by_name},  // Store
      // Game link and player model.
      {"connect", R::Task, {}, commands::connect},  // Store, CaState, Conn, CompatState
      {"connection_status", R::Task, {}, commands::connection_status},  // Conn, CompatState
      {"attributes", R::Ui, {}, commands::attributes},
      {"refresh_players", R::Task, {{"identities", identity_list, req}}, commands::refresh_players},  // Store, CaState, CompatState
      {"team_names", R::Ui, {}, commands::team_names},  // Store
      {"my_club", R::Task, {}, commands::my_club},  // Store, ClubCache
      {"set_my_club", R::Task, {{"club", text, opt}}, commands::set_my_club},  // Store
      {"game_date", R::Task, {}, commands::game_date},
      // Snapshots.
      {"snapshot_take", R::Task, {{"name", text, opt}}, commands::snapshot_take},  // Store, CompatState
      {"snapshot_list", R::Task, {}, commands::snapshot_list},
      {"snapshot_rename", R::Task, {{"id", i64, req}, {"name", text, req}}, commands::snapshot_rename},
      {"snapshot_delete", R::Task, {{"id", i64, req}}, commands::snapshot_delete},
      {"snapshot_setting_get", R::Task, {}, commands::snapshot_setting_get},
      {"snapshot_setting_set", R::Task, {{"autoOnConnect", boolean, req}}, commands::snapshot_setting_set},
      {"snapshot_diff_player", R::Task, {{"a", i64, req}, {"b", i64, req}, {"identity", identity, req}}, commands::snapshot_diff_player},
      {"snapshot_diff", R::Task, {{"a", i64, req}, {"b", i64, req}, {"q", diff_query, req}}, commands::snapshot_diff},
      {"snapshot_diff_export", R::Task, {{"a", i64, req}, {"b", i64, req}, {"q", diff_query, req}}, commands::snapshot_diff_export},
      // Saved filters, export, edit packs.
      {"filters_list", R::Ui, {}, commands::filters_list},  // Ctx
      {"filter_get", R::Ui, {{"name", text, req}}, commands::filter_get},  // Ctx
      {"filter_get_raw", R::Ui, {{"name", text, req}}, commands::filter_get_raw},  // Ctx
      {"filter_save", R::Ui, {{"name", text, req}, {"version", i64, req}, {"payload", any_value, req}, {"overwrite", boolean, req}}, commands::filter_save},  // Ctx
      {"filter_delete", R::Ui, {{"name", text, req}}, commands::filter_delete},  // Ctx
      {"filter_import", R::Ui, {{"json", text, req}, {"overwrite", boolean, req}}, commands::filter_import},  // Ctx
      {"export_results", R::Task, {{"q", query, req}, {"columns", text_list, req}, {"format", text, req}, {"lang", text, req}}, commands::export_results},  // Store
      {"open_exports_dir", R::Ui, {}, commands::open_exports_dir},
      {"import_edit_pack", R::Ui, {{"json", text, req}}, commands::import_edit_pack},  // Store
      // Analysis and valuation.
      {"ca_model_info", R::Task, {}, commands::ca_model_info},  // Store, CaState
      {"fair_price", R::Task, {{"playerId", u64, req}}, commands::fair_price},  // Store
      {"radar", R::Task, {{"filter", radar_filter, opt}}, commands::radar},  // Store
      {"squad_gap", R::Task, {{"team", text, req}, {"years", u8, req}}, commands::squad_gap},  // Store
      {"similar_players", R::Task, {{"addr", u64, req}, {"filter", similar_filter, opt}}, commands::similar_players},  // Store
      {"projection", R::Task, {{"playerId", u64, req}, {"years", u32, req}}, commands::projection},  // Store
      // Attribute editing and the journal.
      {"preview_apply", R::Task, {{"edits", edit_list, req}, {"options", options, opt}}, commands::preview_apply},  // Store, CaState
      {"apply_edits", R::Task, {{"edits", edit_list, req}, {"confirmed", boolean, req}, {"options", options, opt}}, commands::apply_edits},  // Store, CaState, Ctx
      {"bulk_plan", R::Task, {{"q", query, req}, {"rules", rule_list, req}, {"expectedGen", u64, opt}}, commands::bulk_plan},  // Store
      {"undo", R::Task, {{"entryIds", i64_list, req}, {"confirmed", boolean, req}}, commands::undo},  // Ctx
      {"journal_list", R::Ui, {{"sessionId", text, opt}}, commands::journal_list},  // Ctx
      // Contracts.
      {"contract_get", R::Task, {{"identity", identity, req}, {"addr", u64, opt}}, commands::contract_get},
      {"contract_preview", R::Task, {{"edits", contract_edit_list, req}}, commands::contract_preview},
      {"contract_apply", R::Task, {{"edits", contract_edit_list, req}, {"confirmed", boolean, req}}, commands::contract_apply},  // Ctx
      {"contract_undo", R::Task, {{"entryIds", i64_list, req}, {"confirmed", boolean, req}}, commands::contract_undo},  // Ctx
      // Graphics.
      {"graphics_status", R::Ui, {}, commands::graphics_status},  // Graphics
      {"graphics_set", R::Task, {{"settings", graphics_patch, req}}, commands::graphics_set},  // Graphics
  };
}
// clang-format on

}  // namespace

const CommandTable& command_table() {
  static const CommandTable kTable = make_table();
  return kTable;
}

const CommandSpec* find_command(const CommandTable& table, std::string_view name) {
  if (name.size() < 4 || name.size() > 20) return nullptr;
  for (const CommandSpec& spec : table)
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace app_lib
