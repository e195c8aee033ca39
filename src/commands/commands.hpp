// commands.hpp — the command bodies, one file per domain under src/commands/<core folder>/ (the
// folder of fm_core whose work the commands call). Each body reads
// its decoded arguments from the context, calls the core and answers:
//   CommandResult connect(const CommandContext& ctx);   // in commands/game_link/game_link.cpp
// and is put into its row of app/command_table.cpp. Bodies of task commands run on a worker of
// the task runtime and hand slow work to `ctx.app.runtime().blocking(...)`.
#pragma once

#include "app/command.hpp"

namespace app_lib::commands {

// Answered inside the dispatcher (app/player_lookup_commands.cpp).
CommandResult search(const CommandContext& ctx);
CommandResult uids_by_name(const CommandContext& ctx);

// Game link and player model (commands/game_link/game_link.cpp).
CommandResult connect(const CommandContext& ctx);
CommandResult connection_status(const CommandContext& ctx);
CommandResult refresh_players(const CommandContext& ctx);
CommandResult game_date(const CommandContext& ctx);
CommandResult attributes(const CommandContext& ctx);
CommandResult team_names(const CommandContext& ctx);
CommandResult my_club(const CommandContext& ctx);
CommandResult set_my_club(const CommandContext& ctx);

// Snapshots (commands/storage/snapshots.cpp).
CommandResult snapshot_take(const CommandContext& ctx);
CommandResult snapshot_list(const CommandContext& ctx);
CommandResult snapshot_rename(const CommandContext& ctx);
CommandResult snapshot_delete(const CommandContext& ctx);
CommandResult snapshot_setting_get(const CommandContext& ctx);
CommandResult snapshot_setting_set(const CommandContext& ctx);

// Snapshot comparison (commands/storage/snapshot_diff.cpp).
CommandResult snapshot_diff_player(const CommandContext& ctx);
CommandResult snapshot_diff(const CommandContext& ctx);
CommandResult snapshot_diff_export(const CommandContext& ctx);

// Saved filters (commands/search/filters.cpp).
CommandResult filters_list(const CommandContext& ctx);
CommandResult filter_get(const CommandContext& ctx);
CommandResult filter_get_raw(const CommandContext& ctx);
CommandResult filter_save(const CommandContext& ctx);
CommandResult filter_delete(const CommandContext& ctx);
CommandResult filter_import(const CommandContext& ctx);

// Export and edit packs (commands/search/exports.cpp).
CommandResult export_results(const CommandContext& ctx);
CommandResult open_exports_dir(const CommandContext& ctx);
CommandResult import_edit_pack(const CommandContext& ctx);

// Analysis and valuation (commands/analysis/*.cpp).
CommandResult ca_model_info(const CommandContext& ctx);
CommandResult projection(const CommandContext& ctx);
CommandResult squad_gap(const CommandContext& ctx);
CommandResult fair_price(const CommandContext& ctx);
CommandResult radar(const CommandContext& ctx);
CommandResult similar_players(const CommandContext& ctx);

// Attribute editing (commands/editing/edits.cpp).
CommandResult preview_apply(const CommandContext& ctx);
CommandResult apply_edits(const CommandContext& ctx);

// The edit journal and bulk plans (commands/editing/journal.cpp).
CommandResult bulk_plan(const CommandContext& ctx);
CommandResult journal_list(const CommandContext& ctx);
CommandResult undo(const CommandContext& ctx);

// Contracts (commands/contracts/contracts.cpp).
CommandResult contract_get(const CommandContext& ctx);
CommandResult contract_preview(const CommandContext& ctx);
CommandResult contract_apply(const CommandContext& ctx);
CommandResult contract_undo(const CommandContext& ctx);

// Face and logo graphics (commands/graphics/graphics.cpp).
CommandResult graphics_status(const CommandContext& ctx);
CommandResult graphics_set(const CommandContext& ctx);

}  // namespace app_lib::commands
