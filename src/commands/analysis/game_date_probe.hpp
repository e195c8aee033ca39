// game_date_probe.hpp — the game date for the analyses that only need it for ages (radar,
// squad_gap, similar_players, projection): one attach and one read of the date cell on the
// blocking pool. A game that cannot be attached, an unsupported build or an unreadable cell all
// mean "no date", never an error; only a job that cannot run to its end is one.
#pragma once

#include <optional>
#include <string>

#include "app/command.hpp"
#include "fm_core/game_link/game_date.hpp"

namespace app_lib::commands {

// The date text of the running game, none when there is none; runs on the calling thread.
inline std::optional<std::string> probe_game_date() {
  auto date = fm_core::game_date_source();
  if (!date) return std::nullopt;
  return std::move(date->date);
}

// probe_game_date as one blocking job awaited by a command task.
inline fm_core::Result<std::optional<std::string>> probe_game_date_job(shell::App& app) {
  return app.runtime().blocking([] { return probe_game_date(); });
}

}  // namespace app_lib::commands
