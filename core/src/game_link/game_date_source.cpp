// game_date_source.cpp — the game date of the running game for the commands that need it
// (game_date, snapshots, analysis): one attach, one read of the date cell, one release.
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

Result<GameDate> game_date_source(ProcessBackend& backend) {
  auto connection = connect_game(backend);
  if (!connection) return fail("not_connected");
  // The connection closes its process handle when it goes out of scope.
  return game_date_of(*connection, connection->module_base, connection->version);
}

Result<GameDate> game_date_source() { return game_date_source(system_process_backend()); }

}  // namespace fm_core
