// undo_settle_test.cpp — an undo of two players' edits killed at each of its points, with the game
// setting one byte of a player on its own before the settle (a byte of a CA/PA group, or of a
// single row, to a value of its own or to one the undo also gives it). After the settle every row
// must agree with the game, no group may be part undone and CA stays at most PA; a second undo
// of everything must then leave no byte, apart from the one the game set, away from its start
// without an applied row ending on it. A death in the middle of the settle's own writes is
// settled again by the next settle.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/rollback.hpp"
#include "undo_runs.hpp"

namespace edit_test {
namespace {
using fm_core::EditKind;

constexpr std::uint8_t kAttrStart = 50, kCaStart = 100, kPaStart = 120;  // as UndoGame sets them

std::uint64_t attr_offset(std::string_view name) {
  return fm_core::kAttributeBase + *fm_core::attribute_game_index(name);
}

// The seven applies: rows 1-2 A's G1 (ca 100->130, pa 120->130), 3 A's passing 50->60, 4-5 B's
// group (ca 100->130, pa 120->130), 6 B's passing 50->60, 7-9 A's G2 (ca 130->140, finishing
// 50->80, pa 130->140), 10 A's passing 60->50, 11 A's ca 140->125 (a group of one), 12 A's
// finishing 80->60. B's group and single come from one call each, the only way one player
// has both.
struct Game : UndoGame {
  std::uint64_t a = players[0];
  std::uint64_t b = players[1];

  explicit Game(const std::string& label)
      : UndoGame(label, {{"Ann", "Able", 1999}, {"Bea", "Bell", 2001}}) {
    const auto ann = [](EditKind kind, std::int64_t v) {
      return ability_edit("Ann", "Able", 1999, kind, v);
    };
    const auto ann_attr = [](std::string_view attr, std::uint8_t display) {
      return attr_edit("Ann", "Able", 1999, attr, display);
    };
    apply_all({ann(EditKind::Ca, 130)});
    apply_all({ann_attr("passing", 12)});
    apply_all({ability_edit("Bea", "Bell", 2001, EditKind::Ca, 130)});
    apply_all({attr_edit("Bea", "Bell", 2001, "passing", 12)});
    apply_all({ann(EditKind::Ca, 140), ann_attr("finishing", 16), ann(EditKind::Pa, 140)});
    apply_all({ann_attr("passing", 10)});
    apply_all({ann(EditKind::Ca, 125)});
    apply_all({ann_attr("finishing", 12)});
  }
  void apply_all(const std::vector<fm_core::Edit>& edits) {
    const auto report = apply(edits);
    for (const auto& x : report.skipped) ADD_FAILURE() << "skipped: " << x.reason;
    for (const auto& x : report.failed) ADD_FAILURE() << "failed: " << x.reason;
  }
  fm_core::RollbackResult undo_all() { return undo(ids); }
  std::uint64_t player_of(const fm_core::JournalEntry& e) const {
    return e.first_name == "Ann" ? a : b;
  }
};

// Every row agrees with the game: on each byte the applied rows are the oldest, and the byte
// holds the newest applied row's new value (the first row's old value when none is), except the
// byte the game set itself; every group is applied or undone as a whole; CA is at most PA.
void expect_journal_true_to_game(Game& g, std::optional<std::uint64_t> games_own) {
  EXPECT_TRUE(fm_core::pending_rows(g.journal)->empty());
  std::map<std::uint64_t, std::vector<fm_core::JournalEntry>> by_byte;
  std::map<std::string, std::string> group_status;
  for (const auto& e : g.rows()) {
    by_byte[g.player_of(e) + *fm_core::entry_byte_offset(e)].push_back(e);
    if (!e.group_id) continue;
    auto [it, fresh] = group_status.try_emplace(*e.group_id, e.status);
    EXPECT_EQ(it->second, e.status) << "group " << *e.group_id << " part undone (row " << e.id
                                    << ")";
  }
  for (const auto& [at, rows] : by_byte) {
    std::uint32_t expected = rows.front().old_raw;
    bool undone_seen = false;
    for (const auto& e : rows) {
      if (e.status == "applied") {
        EXPECT_FALSE(undone_seen) << "row " << e.id << " applied after an undone row";
        expected = e.new_raw;
      } else {
        undone_seen = true;
      }
    }
    if (at != games_own) {
      EXPECT_EQ(g.game.byte(at), expected) << "byte of row " << rows.front().id;
    }
  }
  for (std::uint64_t p : {g.a, g.b})
    EXPECT_LE(g.game.byte(p + fm_core::kCaOffset), g.game.byte(p + fm_core::kPaOffset));
}

// After an undo of everything: no byte but the game's own away from its start without an applied
// row ending on it, and CA at most PA.
void expect_undo_of_everything_clean(Game& g, std::optional<std::uint64_t> games_own) {
  (void)g.undo_all();
  const auto rows = g.rows();
  const auto applied_ends_on = [&](std::uint64_t at, std::uint8_t value) {
    for (const auto& e : rows)
      if (e.status == "applied" && g.player_of(e) + *fm_core::entry_byte_offset(e) == at &&
          e.new_raw == value)
        return true;
    return false;
  };
  for (std::uint64_t p : {g.a, g.b}) {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> starts = {
        {p + fm_core::kCaOffset, kCaStart}, {p + fm_core::kPaOffset, kPaStart}};
    for (std::uint64_t i = 0; i < 54; ++i) starts.push_back({p + fm_core::kAttributeBase + i, kAttrStart});
    for (const auto& [at, start] : starts) {
      const std::uint8_t now = g.game.byte(at);
      if (at == games_own || now == start) continue;
      EXPECT_TRUE(applied_ends_on(at, now)) << "byte at +" << at - p << " holds " << int(now);
    }
    EXPECT_LE(g.game.byte(p + fm_core::kCaOffset), g.game.byte(p + fm_core::kPaOffset));
  }
}

struct GameChange {
  const char* name;
  std::optional<std::string> attr;  // none: the game changes nothing
  std::uint8_t value;
};

// The game changes the byte after the death, or while the undo runs (once it is announced, so
// that the undo skips the units that find the byte changed).
TEST(UndoSettle, KilledAtEveryPointWithTheGameChangingAByteMeanwhile) {
  const std::vector<GameChange> changes = {
      {"no change", std::nullopt, 0},       {"finishing (G2) to 77", "finishing", 77},
      {"finishing (G2) to 50", "finishing", 50}, {"passing (single) to 77", "passing", 77},
      {"passing (single) to 50", "passing", 50}};
  std::vector<std::pair<std::string, int>> points = {{"after_first_commit", 1}};
  for (int k = 1; k <= 12; ++k) points.push_back({"game_write", k});
  int run = 0;
  int settle_deaths = 0;
  for (const auto& change : changes)
    for (bool while_undoing : {false, true})
      for (const auto& [point, at] : points)
        // 0: one settle; k > 0: a death at the settle's k-th write, then a second settle.
        for (int settle_death = 0; settle_death <= 2; ++settle_death) {
          if (while_undoing && !change.attr) continue;
          SCOPED_TRACE(std::string(change.name) + (while_undoing ? " while the undo runs" : "") +
                       ", killed at " + point + ":" + std::to_string(at) +
                       (settle_death ? ", settle killed at its write " +
                                           std::to_string(settle_death)
                                     : std::string()));
          Game g("undo_settle_" + std::to_string(run++));
          ASSERT_EQ(g.ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
          std::optional<std::uint64_t> games_own;
          if (change.attr) games_own = g.a + attr_offset(*change.attr);
          const auto game_acts = [&] { g.game.set(*games_own, change.value); };
          if (while_undoing) g_game_acts = game_acts;
          const bool died = run_until_death(point, at, [&] { g.undo_all(); });
          g_game_acts = nullptr;
          if (!died) {
            ASSERT_TRUE(while_undoing);  // the units it skipped left fewer writes to die at
            continue;
          }
          if (change.attr && !while_undoing) game_acts();
          if (settle_death) {
            if (!run_until_death("settle_write", settle_death, [&] { g.settle(); }))
              continue;  // the settle wrote fewer bytes: nothing more to kill
            ++settle_deaths;
          }
          g.settle();
          expect_journal_true_to_game(g, games_own);
          expect_undo_of_everything_clean(g, games_own);
        }
  EXPECT_GT(settle_deaths, 10);  // the settles of cut units write, and die there
}

}  // namespace
}  // namespace edit_test
