// undo_cases_test.cpp — one player (attributes 50, CA 100, PA 120), a few applies, each its own
// call, and an undo of some or all of their rows, left whole or killed part way, with the game
// setting one byte before the undo, while it runs or after its death; then the settle the next
// job makes. Each case gives the rows' statuses and the player's bytes after the settle, and again
// after one undo of everything. The cases are those where an undo or its settle once wrote over a
// newer row's value or over the game's own change: rows on one byte undo only newest first, and
// a settle keeps what the game set unless that leaves CA above PA.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "undo_runs.hpp"

namespace edit_test {
namespace {

// When the game sets its byte: before the undo, once the undo is announced (before its first
// write), or after the undo's death.
enum class When { kBeforeUndo, kWhileUndoing, kAfterDeath };
struct GameSets {
  When when;
  const char* field;  // "heading", "passing", "finishing", "ca" or "pa"
  std::uint8_t value;
};

struct Case {
  const char* name;
  std::vector<const char*> applies;  // one call each: "heading 12", "ca 130, finishing 16"
  std::vector<std::int64_t> undo;    // the rows of the first undo; empty: every row
  const char* kill;                  // "<point>:<n>", or none
  std::optional<GameSets> game;
  std::vector<std::tuple<std::int64_t, int, int>> conflicts;  // of an undo not killed
  const char* statuses;  // after the settle, one letter per row: a(pplied) or u(ndone)
  Bytes bytes;
  const char* statuses_after;  // after one undo of everything
  Bytes bytes_after;
};

// G1 = ca 130 (CA 100 -> 130, PA 120 -> 130); G2 = ca 140 (CA 130 -> 140, PA 130 -> 140);
// GF = ca 130 with finishing 16 (CA 100 -> 130, finishing 50 -> 80, PA 120 -> 130); SF =
// finishing 12 (finishing 80 -> 60). Display 1 is raw 5, 7 is 35, 11 is 55, 12 is 60, 14 is 70.
const std::vector<Case> kCases = {
    {"an older row whose value a newer row wrote again (heading 50-60-5-25-5, undo of row 2)",
     {"heading 12", "heading 1", "heading 5", "heading 1"}, {2}, nullptr, std::nullopt,
     {{2, 5, 5}}, "aaaa", {.heading = 5}, "uuuu", {}},
    {"the same four rows, the game setting heading to 60 before an undo of them all",
     {"heading 12", "heading 1", "heading 5", "heading 1"}, {}, nullptr,
     GameSets{When::kBeforeUndo, "heading", 60},
     {{4, 5, 60}, {3, 25, 60}, {2, 5, 60}, {1, 60, 60}}, "aaaa", {.heading = 60}, "aaaa",
     {.heading = 60}},
    {"heading 50-60-70, the game setting 60 before the undo writes the newer row",
     {"heading 12", "heading 14"}, {}, nullptr, GameSets{When::kWhileUndoing, "heading", 60},
     {{2, 70, 60}, {1, 60, 60}}, "aa", {.heading = 60}, "aa", {.heading = 60}},
    {"heading 50-35, passing 50-70, heading 35-55; killed after the last write, the game "
     "setting passing back to 70",
     {"heading 7", "passing 14", "heading 11"}, {}, "game_write:3",
     GameSets{When::kAfterDeath, "passing", 70}, {}, "uuu", {.passing = 70}, "uuu",
     {.passing = 70}},
    {"GF, SF; SF undone, then the game sets finishing 50",
     {"ca 130, finishing 16", "finishing 12"}, {}, "game_write:1",
     GameSets{When::kAfterDeath, "finishing", 50}, {}, "aaaa", {.ca = 130, .pa = 130}, "aaaa",
     {.ca = 130, .pa = 130}},
    {"GF, SF; nothing written, then the game sets finishing 50",
     {"ca 130, finishing 16", "finishing 12"}, {}, "after_first_commit:1",
     GameSets{When::kAfterDeath, "finishing", 50}, {}, "aaaa", {.ca = 130, .pa = 130}, "aaaa",
     {.ca = 130, .pa = 130}},
    {"GF, SF; nothing written, then the game sets finishing 51",
     {"ca 130, finishing 16", "finishing 12"}, {}, "after_first_commit:1",
     GameSets{When::kAfterDeath, "finishing", 51}, {}, "aaaa",
     {.finishing = 51, .ca = 130, .pa = 130}, "aaaa", {.finishing = 51, .ca = 130, .pa = 130}},
    {"G1, G2; G2 written back, then the game sets CA 100", {"ca 130", "ca 140"}, {},
     "game_write:2", GameSets{When::kAfterDeath, "ca", 100}, {}, "aaaa", {.ca = 100, .pa = 140},
     "aaaa", {.ca = 100, .pa = 140}},
    {"G1, G2; nothing written, then the game sets CA 100", {"ca 130", "ca 140"}, {},
     "after_first_commit:1", GameSets{When::kAfterDeath, "ca", 100}, {}, "aaaa",
     {.ca = 100, .pa = 140}, "aaaa", {.ca = 100, .pa = 140}},
    {"G1, G2; nothing written, then the game sets CA 101", {"ca 130", "ca 140"}, {},
     "after_first_commit:1", GameSets{When::kAfterDeath, "ca", 101}, {}, "aaaa",
     {.ca = 101, .pa = 140}, "aaaa", {.ca = 101, .pa = 140}},
    {"heading 50-60-70, undo killed before any write, no game change",
     {"heading 12", "heading 14"}, {}, "after_first_commit:1", std::nullopt, {}, "aa",
     {.heading = 70}, "uu", {}},
};

TEST(UndoCases, StatusesAndBytesAfterTheSettleAndAfterAnUndoOfEverything) {
  int run = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Player f("undo_case_" + std::to_string(run++));
    for (const char* text : c.applies) f.apply_text(text);
    ASSERT_EQ(f.ids.size(), std::string(c.statuses).size());
    if (std::string(c.applies.front()) == "ca 130, finishing 16") {
      std::vector<std::string> order;  // GF's rows as the journal stores them
      for (std::int64_t id : {f.ids[0], f.ids[1], f.ids[2]})
        order.push_back((*fm_core::journal_get_entry(f.journal, id))->attr);
      EXPECT_EQ(order, (std::vector<std::string>{"ca", "finishing", "pa"}));
    }
    const std::vector<std::int64_t> which = c.undo.empty() ? f.ids : c.undo;
    if (c.game && c.game->when == When::kBeforeUndo) f.set(c.game->field, c.game->value);
    if (c.game && c.game->when == When::kWhileUndoing)
      g_game_acts = [&] { f.set(c.game->field, c.game->value); };
    if (c.kill) {
      ASSERT_TRUE(run_until_death(c.kill, [&] { f.undo(which); }));
    } else {
      // No death: the hook only lets the game act at the first commit.
      const bool died = run_until_death("none", 1, [&] {
        const auto answer = f.undo(which);
        std::vector<std::tuple<std::int64_t, int, int>> conflicts;
        for (const auto& x : answer.conflicts)
          conflicts.emplace_back(x.id, x.expected_raw, x.current_raw);
        EXPECT_EQ(conflicts, c.conflicts);
        if (!c.conflicts.empty()) {
          EXPECT_TRUE(answer.restored.empty());
          EXPECT_TRUE(answer.failed.empty());
        }
      });
      ASSERT_FALSE(died);
    }
    g_game_acts = nullptr;
    if (c.game && c.game->when == When::kAfterDeath) f.set(c.game->field, c.game->value);
    f.settle_then_undo_everything(c.statuses, c.bytes, c.statuses_after, c.bytes_after);
  }
}

// A row written to an earlier run of the game says nothing of this run's bytes. Here the earlier
// run's PA row (120 -> 150) is still applied; this run's CA row (100 -> 110) is undone, the undo
// killed before its write, and the game then sets CA 125, above its own PA 120. Neither finishing
// nor putting back the CA row keeps CA at most PA: the settle leaves both as the game holds them
// and the row applied.
TEST(UndoCases, ARowOfAnEarlierRunOfTheGameLeavesThisRunsBytesAlone) {
  Player f("undo_case_earlier_run");
  f.apply_text("pa 150");
  ASSERT_TRUE(fm_core::sqlite_exec(f.journal.db(),
                                   "UPDATE journal SET proc_started = proc_started + 1"));
  f.set("pa", 120);  // the game was started again: its PA is its own
  f.apply_text("ca 110");
  ASSERT_EQ(f.ids.size(), 2u);
  ASSERT_TRUE(run_until_death("after_first_commit", 1, [&] { f.undo({f.ids[1]}); }));
  f.set("ca", 125);
  f.settle();
  EXPECT_EQ(f.statuses(), "aa");
  f.expect_bytes({.ca = 125, .pa = 120});
}

}  // namespace
}  // namespace edit_test
