// update_folders.hpp — where the updater keeps its downloads, the lock that keeps two copies of
// the program from removing each other's live update, and the removal of what a killed update
// left behind. Downloads go into "tallowick-update-XXXXXX" folders of the update folder
// ($XDG_CACHE_HOME/tallowick/update, else ~/.cache/tallowick/update), each held by a lock of
// its own while its update lives; an install holds "update.lock" of that folder for its whole
// length, and leftovers are removed only by whoever holds it. Used by the updater plug-in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib::updater {

// The folders the updater uses. `downloads` empty: no folder could be found (neither
// XDG_CACHE_HOME nor HOME is set), and no download can be made.
struct UpdateFolders {
  std::filesystem::path downloads;  // the update folder: downloads and "update.lock"
  std::filesystem::path temp;       // where earlier versions downloaded: the system's temp folder
};

// $XDG_CACHE_HOME/tallowick/update when XDG_CACHE_HOME is an absolute path, else
// $HOME/.cache/tallowick/update when HOME is set and not empty; `temp` is the system's temporary
// folder. Creates nothing.
UpdateFolders default_update_folders(const shell::EnvLookup& env = shell::process_env());

// An exclusive `flock` on "update.lock" in the update folder, held until destroyed. The folder
// is created (mode 0700) when missing.
class UpdateLock {
 public:
  // Waits while another descriptor holds the lock (an install or a clean-up of another copy).
  static fm_core::Result<UpdateLock> acquire(const std::filesystem::path& folder);
  // Nullopt at once when another descriptor holds it, or when it cannot be taken at all.
  static std::optional<UpdateLock> try_acquire(const std::filesystem::path& folder);

 private:
  explicit UpdateLock(fm_core::UniqueFd fd) : fd_(std::move(fd)) {}
  fm_core::UniqueFd fd_;
};

// One download folder "tallowick-update-XXXXXX" in the update folder, locked while this object
// lives and removed with it. Made under the update lock, so a clean-up never sees it unlocked.
class DownloadFolder {
 public:
  static fm_core::Result<DownloadFolder> create(const std::filesystem::path& folder);
  DownloadFolder(DownloadFolder&&) noexcept = default;
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  DownloadFolder(std::filesystem::path path, fm_core::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  fm_core::UniqueFd fd_;
};

// Removes what killed updates left behind: "tallowick-update-XXXXXX" folders in the update
// folder that no live download holds, this user's such folders in the temp folder (where earlier
// versions downloaded, locking nothing) once untouched for a day, and the staging folders ".<name>.staging-XXXXXX" and their ".old" beside
// `install_dir` (<name> being its folder name). Call only while holding the update lock; what
// cannot be removed stays, silently.
void remove_update_leftovers(const UpdateFolders& folders,
                             const std::filesystem::path& install_dir);

}  // namespace app_lib::updater
