// states.hpp — the seven shared states of the application (the seventh, `Graphics`, is the
// core's). Each is one object, registered at start-up, looked up by type for the rest of the
// run and never replaced. Every lock is a plain mutex. Nesting, always in this order:
// CaState before Store; Conn before CompatState; Ctx::journal_mutex before the core's
// class-lookup cache lock. Ctx::backup_mutex is released before Ctx::journal_mutex is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/analysis/ca.hpp"
#include "fm_core/game_link/compat.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/storage/journal_db.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/search/query.hpp"

namespace app_lib {

// The loaded player list; empty means no game is loaded.
struct Store {
  std::mutex mutex;
  std::vector<fm_core::Player> players;  // guarded by mutex; never read game memory under it
  // Raised by one whenever connect or refresh_players replaces rows, only while `mutex` is
  // held; may be read without it.
  std::atomic<std::uint64_t> store_gen{0};

  // The search index of `players`, built by the first search after the list changed (after
  // store_gen moved on). Call only while holding `mutex`.
  const fm_core::SearchIndex& search_index();
  // Replaces the whole list with `rows` and the index built for them beforehand (off the UI
  // thread, so the first search after a load does not stall), raising `store_gen`. Call only
  // while holding `mutex`.
  void replace_all(std::vector<fm_core::Player> rows, fm_core::SearchIndex index);
  // The positions in `players` of every match of `query`, in its order (its offset and limit
  // play no part). The matches of the last query are kept until the list changes, so the grid's
  // window reads through one result filter and sort once. The reference stays valid until the
  // next call or list change. Call only while holding `mutex`.
  const std::vector<std::uint32_t>& matches(const fm_core::Query& query);

 private:
  struct KeptMatches {
    std::uint64_t gen = 0;       // the store_gen they were found in
    fm_core::Query query;        // offset 0, no limit
    std::vector<std::uint32_t> rows;
  };
  std::optional<fm_core::SearchIndex> index_;  // guarded by mutex
  std::uint64_t index_gen_ = 0;                // the store_gen `index_` was built for
  std::optional<KeptMatches> kept_;            // guarded by mutex
};

// The club candidates found by my_club, valid while `store_gen` equals Store::store_gen.
struct ClubCandidates {
  std::uint64_t store_gen = 0;
  std::vector<std::string> candidates;
};

struct ClubCache {
  std::mutex mutex;
  std::optional<ClubCandidates> entry;  // guarded by mutex
};

// The current-ability model: fitted on first use, dropped (null) by connect and refresh_players.
struct CaState {
  std::mutex mutex;
  std::shared_ptr<const fm_core::CaModel> model;  // guarded by mutex; null = none
};

// The game process of the last successful connect.
struct Conn {
  std::mutex mutex;
  std::optional<fm_core::GameSession> attached;  // guarded by mutex
};

// What the last successful connect found; set or cleared together with Conn.
struct CompatState {
  std::mutex mutex;
  std::optional<fm_core::CompatInfo> compat;  // guarded by mutex
};

// The run's context. `session_id` and `games_dir` are fixed at start-up and read without a lock.
struct Ctx {
  Ctx(std::string session_id, std::optional<std::filesystem::path> games_dir)
      : session_id(std::move(session_id)), games_dir(std::move(games_dir)) {}

  const std::string session_id;
  const std::optional<std::filesystem::path> games_dir;  // the game's save folder

  std::mutex backup_mutex;
  std::optional<std::string> backup_path;  // guarded by backup_mutex; this run's save backup

  // Held by every user of journal.db for its whole use; a write or undo job holds it to its end.
  std::mutex journal_mutex;
  std::optional<fm_core::Journal> journal_conn;  // guarded by journal_mutex; opened on first use

  // True while an update installs, and from a successful install to the restart that follows
  // (update_gate.hpp). Set and cleared only with journal_mutex held: the updater takes the lock,
  // which waits for a running write, and sets it. So every job that writes into the game
  // (apply_edits, undo, contract_apply, contract_undo) checks it with
  // `refuse_while_updating(ctx)` right after it has taken journal_mutex and before it touches
  // the game, and answers "update_installing" when it is set.
  bool update_installing = false;  // guarded by journal_mutex
};

}  // namespace app_lib
