// write_gate.hpp — what the updater and the process plug-in need of the program's writes into
// the game: an install and a restart wait until no write runs and keep new writes out. The
// program's gate (state_access/update_gate.hpp) works on Ctx's journal lock; tests use their own.
#pragma once

namespace app_lib::updater {

class WriteGate {
 public:
  virtual ~WriteGate() = default;
  // Waits until no write into the game runs, then refuses every new one until
  // `release_writes`. Returns false when writes were held already (nothing changed).
  virtual bool hold_writes() = 0;
  // Lets writes run again.
  virtual void release_writes() = 0;
};

}  // namespace app_lib::updater
