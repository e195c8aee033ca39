// save_backup.hpp — the run's copy of the game's newest save, made before the first write of a
// run into the game (by apply_edits and contract_apply, after they attached and before they take
// the journal lock). At most one copy per run: the path of a successful copy stays in Ctx and
// later calls answer it without touching the disk; a failed call leaves the slot empty so the
// next one tries again. The save is only read. The copy is first written whole to a temporary
// file in the backups folder and then published under the first free name ("{s}.fm",
// "{s}-{n}.fm") with an exclusive link, so no existing file is ever overwritten and no partial
// file ever carries a backup's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "state_access/journal_access.hpp"
#include "app/states.hpp"
#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib {

// The backup path of this run as text, copying the newest save on the first successful call.
// Errors: "backup_failed", or the application-data folder's error text unchanged. `now_seconds`
// names the copy (whole UNIX seconds).
fm_core::Result<std::string> backup_latest_save(Ctx& ctx, const DataDirFn& data_dir,
                                                std::int64_t now_seconds);
fm_core::Result<std::string> backup_latest_save(shell::App& app);

// Copies `from` to the first free name "{seconds}.fm", "{seconds}-1.fm", … in `folder` (which
// must exist) through a temporary file there; gives the published path. Never overwrites.
fm_core::Result<std::filesystem::path> publish_backup_copy(const std::filesystem::path& from,
                                                           const std::filesystem::path& folder,
                                                           std::int64_t seconds);

}  // namespace app_lib
