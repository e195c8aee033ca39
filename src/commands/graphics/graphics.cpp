// graphics.cpp — the graphics commands: graphics_status (UI thread, never fails) and
// graphics_set (a task whose blocking job loads the stored settings, merges the patch, checks,
// saves and reconfigures). The job holds the state's update lock from the load to the configure
// step, so two calls at once are applied one after the other and the settings stored last are
// the ones in force. No lock is held while the index is built: the answer comes first, with
// `ready` false while the new index is being built.
#include <filesystem>
#include <mutex>
#include <utility>

#include "commands/commands.hpp"
#include "fm_core/graphics/graphics.hpp"
#include "fm_core/graphics/patch.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib::commands {

namespace {

using fm_core::graphics::Graphics;
using fm_core::graphics::GraphicsPatch;
using fm_core::graphics::GraphicsStatus;

fm_core::Result<fm_core::SqliteDb> open_settings_store(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  return fm_core::open_snapshot_store(*dir / "snapshots.db");
}

// Load, merge, check, save, configure; the status after. A failure before the save changes
// nothing; a failed save leaves the live state as it was.
fm_core::Result<GraphicsStatus> graphics_set_job(shell::App& app, const Graphics& graphics,
                                                 const GraphicsPatch& patch) {
  std::lock_guard update(graphics.shared->update_mutex);
  fm_core::GraphicsSettings settings;
  {
    auto db = open_settings_store(app);
    if (!db) return fm_core::fail(std::move(db).error());
    auto stored = fm_core::load_graphics_settings(db->get());
    if (!stored) return fm_core::fail(std::move(stored).error());
    settings = fm_core::graphics::merge_graphics_patch(std::move(*stored), patch);
  }
  if (auto checked = fm_core::graphics::check_graphics_settings(settings, graphics.graphics_root);
      !checked)
    return fm_core::fail(std::move(checked).error());
  {
    auto db = open_settings_store(app);
    if (!db) return fm_core::fail(std::move(db).error());
    if (auto saved = fm_core::save_graphics_settings(db->get(), settings); !saved)
      return fm_core::fail(std::move(saved).error());
  }
  fm_core::graphics::configure_graphics(graphics, std::move(settings));
  return fm_core::graphics::read_graphics_status(graphics);
}

}  // namespace

CommandResult graphics_status(const CommandContext& ctx) {
  const GraphicsStatus status = fm_core::graphics::read_graphics_status(ctx.state<Graphics>());
  return Reply::raw(fm_core::graphics::graphics_status_json(status));
}

CommandResult graphics_set(const CommandContext& ctx) {
  const Graphics graphics = ctx.state<Graphics>();  // a copy sharing the one inner state
  const GraphicsPatch& patch = ctx.args.get<GraphicsPatch>("settings");
  auto job = ctx.app.runtime().blocking(
      [&ctx, &graphics, &patch] { return graphics_set_job(ctx.app, graphics, patch); });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(fm_core::graphics::graphics_status_json(**job));
}

}  // namespace app_lib::commands
