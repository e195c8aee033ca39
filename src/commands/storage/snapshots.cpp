// snapshots.cpp — the snapshot commands of the Growth page: take a manual snapshot of the loaded
// list, list, rename and delete snapshots, and read or switch the automatic snapshot. Each call
// opens snapshots.db in its own blocking job and closes it before it answers; snapshot_take
// works on copies of the list and the build, so a load that replaces the list meanwhile does not
// change the snapshot being taken.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state_access/auto_snapshot.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "commands/storage/snapshot_job.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/storage/snapshot_rows.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib::commands {
namespace {

namespace fs = std::filesystem;

// Body of the blocking job started by snapshot_take. Each failing step returns its error at once,
// so a row is inserted only after the list, the database and the name have all passed.
CommandResult take_snapshot(const fs::path& db_path, const std::vector<fm_core::Player>& players,
                            const std::optional<std::string>& name, const std::string& build) {
  // Tested before the open, so an empty list is answered with "no_players" without touching the
  // database file.
  if (players.empty()) return fm_core::fail("no_players");
  auto db = fm_core::open_snapshot_store(db_path);
  if (!db) return fm_core::fail(std::move(db).error());
  std::optional<std::string> game_date = running_game_date();
  // Read once, so that a generated name and the stored row carry the same moment.
  const std::int64_t now = unix_now();
  std::string checked;
  // A name that was passed, even an empty one, goes through the check and can be refused; only an
  // absent name gets a generated one. What is stored is the check's result, which may differ from
  // the text passed in.
  if (name) {
    auto trimmed = fm_core::check_snapshot_name(*name);
    if (!trimmed) return fm_core::fail(std::move(trimmed).error());
    checked = std::move(*trimmed);
  } else {
    checked = fm_core::auto_snapshot_name(game_date, now);
  }
  auto stored = fm_core::insert_snapshot(db->get(), players, checked, game_date, build, now,
                                         /*is_auto=*/false);
  if (!stored) return fm_core::fail(std::move(stored).error());
  return ordered_reply(fm_core::snapshot_meta_json(*stored));
}

}  // namespace

// Gathers its inputs before the job starts, unlike the other commands here, so a folder that
// cannot be resolved is answered without starting a job.
CommandResult snapshot_take(const CommandContext& ctx) {
  const std::optional<std::string> name = ctx.args.opt<std::string>("name");
  std::vector<fm_core::Player> players;
  {
    // The store and compat locks are taken one after the other, never together, and both are
    // released before the job, so the database work holds up neither.
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    players = store.players;
  }
  // Stays "unknown" when there is no compat value or its build carries no version.
  std::string build = "unknown";
  {
    CompatState& compat = ctx.state<CompatState>();
    std::lock_guard lock(compat.mutex);
    if (compat.compat && compat.compat->build.version) build = *compat.compat->build.version;
  }
  auto dir = ctx.app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  const fs::path db_path = *dir / "snapshots.db";
  // The lambda borrows this function's locals, which works because the call gives back the
  // finished job's result. There are two layers of failure: `job` itself fails when the job did,
  // while an error from take_snapshot travels inside `*job`.
  auto job = ctx.app.runtime().blocking(
      [&] { return take_snapshot(db_path, players, name, build); });
  if (!job) return fm_core::fail(std::move(job).error());
  return std::move(*job);
}

CommandResult snapshot_list(const CommandContext& ctx) {
  return with_snapshot_store(ctx.app, [](sqlite3* db) -> CommandResult {
    auto list = fm_core::list_snapshots(db);
    if (!list) return fm_core::fail(std::move(list).error());
    // Starts as an array so that having no snapshots is answered with [] rather than null.
    Ordered out = Ordered::array();
    for (const fm_core::SnapshotMeta& meta : *list) out.push_back(fm_core::snapshot_meta_json(meta));
    return ordered_reply(out);
  });
}

CommandResult snapshot_rename(const CommandContext& ctx) {
  const std::int64_t id = ctx.args.get<std::int64_t>("id");
  const std::string& name = ctx.args.get<std::string>("name");
  return with_snapshot_store(ctx.app, [id, &name](sqlite3* db) -> CommandResult {
    auto renamed = fm_core::rename_snapshot(db, id, name);
    if (!renamed) return fm_core::fail(std::move(renamed).error());
    // Answers with the metadata the rename returned, not with the name as the caller typed it.
    return ordered_reply(fm_core::snapshot_meta_json(*renamed));
  });
}

CommandResult snapshot_delete(const CommandContext& ctx) {
  const std::int64_t id = ctx.args.get<std::int64_t>("id");
  return with_snapshot_store(ctx.app, [id](sqlite3* db) -> CommandResult {
    auto deleted = fm_core::delete_snapshot(db, id);
    if (!deleted) return fm_core::fail(std::move(deleted).error());
    return Reply(nullptr);
  });
}

CommandResult snapshot_setting_get(const CommandContext& ctx) {
  return with_snapshot_store(ctx.app, [](sqlite3* db) -> CommandResult {
    auto value = fm_core::get_setting(db, fm_core::kSettingAutoSnapshot);
    if (!value) return fm_core::fail(std::move(value).error());
    Ordered out = Ordered::object();
    // Only the exact text "true" counts as on: a setting never stored, or any other text, reads as
    // false. A failed read is an error, not false.
    out["auto_on_connect"] = *value == std::optional<std::string>("true");
    return ordered_reply(out);
  });
}

CommandResult snapshot_setting_set(const CommandContext& ctx) {
  const bool on = ctx.args.get<bool>("autoOnConnect");
  return with_snapshot_store(ctx.app, [on](sqlite3* db) -> CommandResult {
    // These texts must stay in step with the comparison in snapshot_setting_get.
    auto stored = fm_core::set_setting(db, fm_core::kSettingAutoSnapshot, on ? "true" : "false");
    if (!stored) return fm_core::fail(std::move(stored).error());
    return Reply(nullptr);
  });
}

}  // namespace app_lib::commands
