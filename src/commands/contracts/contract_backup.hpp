// contract_backup.hpp — the save backup that contract_apply makes before its first write of a
// run: the newest ".fm" save under the games folder (three levels deep) copied once per run into
// the application-data folder's "backups" as "<unix seconds>.fm" ("<s>-<n>.fm" when taken). The
// path is kept in Ctx; later calls return it without copying. Errors: "backup_failed", or the
// application-data folder's error text. Holds Ctx's backup lock while it works, never together
// with the journal lock.
#pragma once

#include <string>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib::commands {

fm_core::Result<std::string> contract_save_backup(shell::App& app);

}  // namespace app_lib::commands
