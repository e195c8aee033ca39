// setup.hpp — the set-up step the shell runs once on the UI thread when the event loop is ready:
// it reads the stored graphics settings and hands them to the Graphics state. It never fails.
#pragma once

#include <filesystem>

#include "fm_core/common/lib.hpp"
#include "fm_core/storage/snapshot_store.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// The settings stored in "snapshots.db" under `app_data_dir` (the file and folder are created or
// migrated when needed). The defaults (no folder, images enabled, empty pack order) when the
// folder is unknown or the database or the settings cannot be read; the store writes its own
// diagnostic line. The database is closed before this returns.
fm_core::GraphicsSettings startup_graphics_settings(
    const fm_core::Result<std::filesystem::path>& app_data_dir);

// The set-up step: startup_graphics_settings for the app's folder, then configure_graphics.
void setup_app(shell::App& app);

}  // namespace app_lib
