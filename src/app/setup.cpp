// setup.cpp — the set-up step.
#include "app/setup.hpp"

#include <mutex>

#include "fm_core/graphics/graphics.hpp"

namespace app_lib {

fm_core::GraphicsSettings startup_graphics_settings(
    const fm_core::Result<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return {};
  auto db = fm_core::open_snapshot_store(*app_data_dir / "snapshots.db");
  if (!db) return {};
  // `db` closes on return, before the caller configures anything.
  auto settings = fm_core::load_graphics_settings(db->get());
  return settings ? std::move(*settings) : fm_core::GraphicsSettings{};
}

void setup_app(shell::App& app) {
  const auto& graphics = app.state<fm_core::graphics::Graphics>();
  // Like graphics_set: loading and applying stored settings is one step under the update lock.
  std::lock_guard update(graphics.shared->update_mutex);
  auto settings = startup_graphics_settings(app.app_data_dir());
  fm_core::graphics::configure_graphics(graphics, std::move(settings));
}

}  // namespace app_lib
