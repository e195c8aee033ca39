// snapshot_job.hpp — small pieces the command bodies share: an answer written from an ordered
// JSON value (the key order is part of the answer), and one blocking job on a freshly opened
// snapshots.db (the folder is resolved in the job; the database is closed before it ends).
#pragma once

#include <utility>

#include <nlohmann/json.hpp>

#include "app/command.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib::commands {

using Ordered = nlohmann::ordered_json;

// Compact JSON text; bytes that are not UTF-8 become U+FFFD.
inline std::string ordered_text(const Ordered& value) {
  return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

inline Reply ordered_reply(const Ordered& value) { return Reply::raw(ordered_text(value)); }

// Runs `work(sqlite3*)` -> CommandResult on an open snapshots.db in one blocking job. Errors:
// the folder's text, "storage_failed", or the job's failure text.
template <class F>
CommandResult with_snapshot_store(shell::App& app, F work) {
  auto job = app.runtime().blocking([&app, &work]() -> CommandResult {
    auto dir = app.app_data_dir();
    if (!dir) return fm_core::fail(std::move(dir).error());
    auto db = fm_core::open_snapshot_store(*dir / "snapshots.db");
    if (!db) return fm_core::fail(std::move(db).error());
    return work(db->get());
  });
  if (!job) return fm_core::fail(std::move(job).error());
  return std::move(*job);
}

}  // namespace app_lib::commands
