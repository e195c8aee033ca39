// undo_runs.hpp — what the undo tests share: deaths at test points, and a scripted game of a few
// players to apply, undo and settle in. A death throws from the test point's hook, so the job
// stops right there with the journal and the game as it left them (its second commit never
// comes). The game may act once the undo is announced, before its first write.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_settle.hpp"
#include "fm_core/editing/rollback.hpp"

namespace edit_test {

struct Death {};

inline std::string g_kill_point;
inline int g_kill_at = 0;
inline int g_passed = 0;
// Runs once, at the undo's first commit, when set.
inline std::function<void()> g_game_acts;

inline void die_at_point(std::string_view point) {
  if (point == "after_first_commit" && g_game_acts) std::exchange(g_game_acts, nullptr)();
  if (point == g_kill_point && ++g_passed == g_kill_at) throw Death{};
}

// Runs `job` with a death armed at the `at`-th passage of `point`; true when it died there.
template <typename Job>
bool run_until_death(const std::string& point, int at, Job&& job) {
  g_kill_point = point;
  g_kill_at = at;
  g_passed = 0;
  fm_core::set_test_point_hook(die_at_point);
  bool died = false;
  try {
    job();
  } catch (const Death&) {
    died = true;
  }
  fm_core::set_test_point_hook(nullptr);
  return died;
}

// The same for a kill given as "<point>:<n>".
template <typename Job>
bool run_until_death(const std::string& kill, Job&& job) {
  const auto colon = kill.rfind(':');
  return run_until_death(kill.substr(0, colon), std::stoi(kill.substr(colon + 1)),
                         std::forward<Job>(job));
}

// A player of the game: names and year of birth (born on 10 April).
struct Who {
  const char* first;
  const char* last;
  std::uint16_t year;
};

// A scripted game of players with CA 100, PA 120 and every attribute 50, attached, with a writer
// the test can make fail or log, and a journal in a temporary folder; `ids` are the rows its
// applies wrote, in id order.
struct UndoGame {
  UndoGame(const std::string& label, const std::vector<Who>& who)
      : players(add_players(game, who)), journal(temp_journal(label)) {
    journal.set_process(fm_core::attached_session(conn));
  }

  // One apply call; its rows join `ids`.
  fm_core::ApplyReport apply(const std::vector<fm_core::Edit>& edits) {
    auto report = fm_core::apply_attached(journal, "run", conn, writer, index, edits);
    for (const auto& x : report.applied) ids.push_back(x.journal_id);
    std::sort(ids.begin(), ids.end());
    return report;
  }
  fm_core::RollbackResult undo(const std::vector<std::int64_t>& which) {
    return fm_core::rollback_entries(journal, conn, writer, index,
                                     fm_core::attached_session(conn), which);
  }
  // What the next writing job does first: settles the rows left pending against the game.
  void settle() {
    auto pending = fm_core::pending_rows(journal);
    ASSERT_TRUE(pending);
    fm_core::RowOutcomes outcomes;
    fm_core::settle_attribute_rows(journal, conn, writer, index, *pending, outcomes);
    ASSERT_TRUE(fm_core::commit_row_outcomes(journal, outcomes, false));
  }
  std::vector<fm_core::JournalEntry> rows() {
    std::vector<fm_core::JournalEntry> out;
    for (std::int64_t id : ids) out.push_back(**fm_core::journal_get_entry(journal, id));
    return out;
  }

  EditGame game;
  std::vector<std::uint64_t> players;  // their objects, in the order given
  fm_core::GameConnection conn = game.connect();
  fm_core::IdentityIndex index = fm_core::build_identity_index(conn, game.players());
  FaultyWriter* faults = nullptr;
  fm_core::MemoryWriter writer = game.writer(conn, &faults);
  fm_core::Journal journal;
  std::vector<std::int64_t> ids;

 private:
  static std::vector<std::uint64_t> add_players(EditGame& game, const std::vector<Who>& who) {
    std::vector<std::uint64_t> out;
    for (const Who& w : who) out.push_back(game.player(w.first, w.last, w.year, 100, 120, 50));
    return out;
  }
};

}  // namespace edit_test
