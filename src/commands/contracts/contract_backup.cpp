// contract_backup.cpp — the once-per-run copy of the newest save before a contract write.
#include "commands/contracts/contract_backup.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/states.hpp"
#include "fm_core/game_link/saves.hpp"

namespace app_lib::commands {

// The lock is held from the check of backup_path to its assignment, so of two simultaneous callers
// the second waits and gets the first one's path instead of making another copy.
fm_core::Result<std::string> contract_save_backup(shell::App& app) {
  namespace fs = std::filesystem;
  Ctx& ctx = app.state<Ctx>();
  std::lock_guard lock(ctx.backup_mutex);
  if (ctx.backup_path) return *ctx.backup_path;
  if (!ctx.games_dir) return fm_core::fail("backup_failed");
  auto data_dir = app.app_data_dir();
  if (!data_dir) return fm_core::fail(std::move(data_dir).error());
  std::optional<fm_core::SaveCandidate> newest;
  fm_core::newest_save_file(*ctx.games_dir, fm_core::kSaveSearchDepth, newest);
  if (!newest) return fm_core::fail("backup_failed");
  const fs::path folder = *data_dir / "backups";
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return fm_core::fail("backup_failed");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string stem = std::to_string(seconds > 0 ? seconds : 0);
  fs::path target = folder / (stem + ".fm");
  // If 1000.fm exists, 1000-1.fm is tried next, then 1000-2.fm, until a name is free.
  for (std::uint32_t n = 1; fs::exists(target, ec); ++n)
    target = folder / (stem + "-" + std::to_string(n) + ".fm");
  // With copy_options::none an existing target is an error, so an earlier backup is not
  // overwritten.
  if (!fs::copy_file(newest->path, target, fs::copy_options::none, ec) || ec)
    return fm_core::fail("backup_failed");
  // Set only after a successful copy, so a failed call leaves it empty and the next one tries
  // again.
  ctx.backup_path = target.string();
  return *ctx.backup_path;
}

}  // namespace app_lib::commands
