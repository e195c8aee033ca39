// command_table.cpp — the table of the 45 commands. A domain adds its work by filling in its
// rows: the body (declared in commands/commands.hpp, defined in commands/<domain>.cpp) and, for
// a record argument, its reader (`readers::named<&read_x>` or `readers::list_of<&read_x>`).
// Until then a row's body or reader is nullptr and the command answers "not_implemented".
// The comment after a row names the shared states the body uses.
#include "app/command_table.hpp"

#include "app/arg_readers.hpp"
#include "commands/commands.hpp"

namespace app_lib {

namespace {

using R = Runs;
constexpr ArgReader kPending = nullptr;  // a record reader that is not built yet

CommandTable make_table() {
  using namespace readers;
  return {
      // Answered inside the dispatcher.
      {"search", R::Ui, {{"q", kPending, kRequired}}, nullptr},  // Store
      {"uids_by_name", R::Ui, {{"keys", kPending, kRequired}}, nullptr},  // Store
      // Game link and player model.
      {"connect", R::Task, {}, nullptr},  // Store, CaState, Conn, CompatState
      {"connection_status", R::Task, {}, nullptr},  // Conn, CompatState
      {"attributes", R::Ui, {}, nullptr},
      {"refresh_players", R::Task, {{"identities", kPending, kRequired}}, nullptr},  // Store, CaState, CompatState
      {"team_names", R::Ui, {}, nullptr},  // Store
      {"my_club", R::Task, {}, nullptr},  // Store, ClubCache
      {"set_my_club", R::Task, {{"club", text, kOptional}}, nullptr},  // Store
      {"game_date", R::Task, {}, nullptr},
      // Snapshots.
      {"snapshot_take", R::Task, {{"name", text, kOptional}}, nullptr},  // Store, CompatState
      {"snapshot_list", R::Task, {}, nullptr},
      {"snapshot_rename", R::Task, {{"id", i64, kRequired}, {"name", text, kRequired}}, nullptr},
      {"snapshot_delete", R::Task, {{"id", i64, kRequired}}, nullptr},
      {"snapshot_setting_get", R::Task, {}, nullptr},
      {"snapshot_setting_set", R::Task, {{"autoOnConnect", boolean, kRequired}}, nullptr},
      {"snapshot_diff_player", R::Task,
       {{"a", i64, kRequired}, {"b", i64, kRequired}, {"identity", kPending, kRequired}}, nullptr},
      {"snapshot_diff", R::Task,
       {{"a", i64, kRequired}, {"b", i64, kRequired}, {"q", kPending, kRequired}}, nullptr},
      {"snapshot_diff_export", R::Task,
       {{"a", i64, kRequired}, {"b", i64, kRequired}, {"q", kPending, kRequired}}, nullptr},
      // Saved filters, export, edit packs.
      {"filters_list", R::Ui, {}, nullptr},  // Ctx
      {"filter_get", R::Ui, {{"name", text, kRequired}}, nullptr},  // Ctx
      {"filter_get_raw", R::Ui, {{"name", text, kRequired}}, nullptr},  // Ctx
      {"filter_save", R::Ui,
       {{"name", text, kRequired}, {"version", i64, kRequired}, {"payload", any_value, kRequired},
        {"overwrite", boolean, kRequired}},
       nullptr},  // Ctx
      {"filter_delete", R::Ui, {{"name", text, kRequired}}, nullptr},  // Ctx
      {"filter_import", R::Ui, {{"json", text, kRequired}, {"overwrite", boolean, kRequired}},
       nullptr},  // Ctx
      {"export_results", R::Task,
       {{"q", kPending, kRequired}, {"columns", text_list, kRequired},
        {"format", text, kRequired}, {"lang", text, kRequired}},
       nullptr},  // Store
      {"open_exports_dir", R::Ui, {}, nullptr},
      {"import_edit_pack", R::Ui, {{"json", text, kRequired}}, nullptr},  // Store
      // Analysis and valuation.
      {"ca_model_info", R::Task, {}, nullptr},  // Store, CaState
      {"fair_price", R::Task, {{"playerId", u64, kRequired}}, nullptr},  // Store
      {"radar", R::Task, {{"filter", kPending, kOptional}}, nullptr},  // Store
      {"squad_gap", R::Task, {{"team", text, kRequired}, {"years", u8, kRequired}}, nullptr},  // Store
      {"similar_players", R::Task,
       {{"addr", u64, kRequired}, {"filter", kPending, kOptional}}, nullptr},  // Store
      {"projection", R::Task, {{"playerId", u64, kRequired}, {"years", u32, kRequired}},
       nullptr},  // Store
      // Attribute editing and the journal.
      {"preview_apply", R::Task,
       {{"edits", kPending, kRequired}, {"options", kPending, kOptional}}, nullptr},  // Store, CaState
      {"apply_edits", R::Task,
       {{"edits", kPending, kRequired}, {"confirmed", boolean, kRequired},
        {"options", kPending, kOptional}},
       nullptr},  // Store, CaState, Ctx
      {"bulk_plan", R::Task,
       {{"q", kPending, kRequired}, {"rules", kPending, kRequired},
        {"expectedGen", u64, kOptional}},
       nullptr},  // Store
      {"undo", R::Task, {{"entryIds", i64_list, kRequired}, {"confirmed", boolean, kRequired}},
       nullptr},  // Ctx
      {"journal_list", R::Ui, {{"sessionId", text, kOptional}}, nullptr},  // Ctx
      // Contracts.
      {"contract_get", R::Task,
       {{"identity", kPending, kRequired}, {"addr", u64, kOptional}}, nullptr},
      {"contract_preview", R::Task, {{"edits", kPending, kRequired}}, nullptr},
      {"contract_apply", R::Task,
       {{"edits", kPending, kRequired}, {"confirmed", boolean, kRequired}}, nullptr},  // Ctx
      {"contract_undo", R::Task,
       {{"entryIds", i64_list, kRequired}, {"confirmed", boolean, kRequired}}, nullptr},  // Ctx
      // Graphics.
      {"graphics_status", R::Ui, {}, nullptr},  // Graphics
      {"graphics_set", R::Task, {{"settings", kPending, kRequired}}, nullptr},  // Graphics
  };
}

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
