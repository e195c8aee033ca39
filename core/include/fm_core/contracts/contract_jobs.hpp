// contract_jobs.hpp — the blocking jobs of the two reading contract commands. Each attaches to
// the game on its own, resolves the contract class, scans at most once, answers the command's
// JSON text and closes its process handle on every path. They take no lock and touch no shared
// state, so they may run beside anything, writes included. Any build of the game is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// contract_get: the contract of the player with `identity`, found at `addr` without a scan when
// that object is this player, else by a scan. Errors: "not_connected", "not_found",
// "ambiguous_identity" (codes alone).
Result<std::string> contract_get_job(ProcessBackend& backend, const Identity& identity,
                                     std::optional<std::uint64_t> addr);

// contract_preview: {"items":[...]}. Error: "not_connected". The scan runs only when at least
// one edit resolves.
Result<std::string> contract_preview_job(ProcessBackend& backend,
                                         std::span<const ContractEdit> edits);

}  // namespace fm_core
