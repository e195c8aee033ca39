// undo_in_flight_test.cpp — the settle of an undo that died, read from the record the undo keeps:
// units it never reached stay applied, and the one in flight is judged by its own bytes. One
// player (attributes 50, CA 100, PA 120); each apply is its own call; the undo is of every row
// unless said otherwise. Each case gives the rows' statuses and the player's bytes after the
// settle, and again after one undo of everything.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fm_core/common/sqlite.hpp"
#include "undo_runs.hpp"

namespace edit_test {
namespace {

struct InFlightCase {
  const char* name;
  std::vector<const char*> applies;
  const char* kill;  // "<point>:<n>" of the undo of every row
  std::vector<Sets> game;  // what the game sets after the death
  const char* statuses;    // after the settle: a(pplied) or u(ndone) per row
  Bytes bytes;
  const char* statuses_after;  // after one undo of everything
  Bytes bytes_after;
};

// F5 = ca 130, heading 12, passing 3, finishing 16: rows CA 100 -> 130, heading 50 -> 60,
// passing 50 -> 15, finishing 50 -> 80, PA 120 -> 130, written back PA first, CA last.
// GF = ca 130, finishing 16: rows CA 100 -> 130, finishing 50 -> 80, PA 120 -> 130.
constexpr const char* kF5 = "ca 130, heading 12, passing 3, finishing 16";
constexpr Bytes kF5New{.heading = 60, .passing = 15, .finishing = 80, .ca = 130, .pa = 130};

const std::vector<InFlightCase> kInFlightCases = {
    {"all bytes new: not started", {kF5}, "after_first_commit:1", {}, "aaaaa", kF5New, "uuuuu",
     {}},
    {"all bytes old: finished", {kF5}, "before_second_commit:1", {}, "uuuuu", {}, "uuuuu", {}},
    {"a prefix old: finished", {kF5}, "game_write:2", {}, "uuuuu", {}, "uuuuu", {}},
    {"old and new out of order: finished", {kF5}, "after_first_commit:1",
     {{"heading", 50}, {"ca", 100}}, "uuuuu", {}, "uuuuu", {}},
    {"a byte foreign, on a single: kept, the row applied", {"heading 12"}, "after_first_commit:1",
     {{"heading", 33}}, "a", {.heading = 33}, "a", {.heading = 33}},
    {"a byte foreign, on a CA/PA group: PA put back", {"ca 130"}, "game_write:1",
     {{"ca", 125}}, "aa", {.ca = 125, .pa = 130}, "aa", {.ca = 125, .pa = 130}},
    {"a byte foreign, on a group of five: the others put back", {kF5}, "game_write:3",
     {{"finishing", 33}}, "aaaaa",
     {.heading = 60, .passing = 15, .finishing = 33, .ca = 130, .pa = 130}, "aaaaa",
     {.heading = 60, .passing = 15, .finishing = 33, .ca = 130, .pa = 130}},
    {"a chain 50-60-50-60, the newest row in flight", {"heading 12", "heading 10", "heading 12"},
     "game_write:1", {}, "aau", {.heading = 50}, "uuu", {}},
    {"a chain 50-60-50-60, the middle row in flight", {"heading 12", "heading 10", "heading 12"},
     "game_write:2", {}, "auu", {.heading = 60}, "uuu", {}},
    {"a chain 50-60-50-60, the oldest row marked, not written",
     {"heading 12", "heading 10", "heading 12"}, "after_second_commit:2", {}, "auu",
     {.heading = 60}, "uuu", {}},
    {"a chain 50-60-50-60, the oldest row written", {"heading 12", "heading 10", "heading 12"},
     "game_write:3", {}, "uuu", {}, "uuu", {}},
    // PA 120 -> 140 written back, then the game sets CA 130: finishing writes no ability byte,
    // so it is taken, and the game's CA stays above the PA given back.
    {"PA written back, the game raising CA above it: finished", {"pa 140"}, "game_write:1",
     {{"ca", 130}}, "u", {.ca = 130, .pa = 120}, "u", {.ca = 130, .pa = 120}},
    // CA 100 -> 110 and heading 50 -> 60, both written back, then the game sets heading 33
    // (foreign) and PA 105: putting back raises CA 100 to 110 above PA 105; finishing writes
    // nothing.
    {"putting back would raise CA above PA: finished", {"ca 110, heading 12"}, "game_write:2",
     {{"heading", 33}, {"pa", 105}}, "uu", {.heading = 33, .ca = 100, .pa = 105}, "uu",
     {.heading = 33, .ca = 100, .pa = 105}},
    // Only heading written back; the game sets heading 33 and PA 105. Putting back writes
    // nothing (CA still holds 110), so it is taken: CA stays above PA as the game left it.
    {"a byte foreign, the game lowering PA below CA: nothing put back",
     {"ca 110, heading 12"}, "game_write:1", {{"heading", 33}, {"pa", 105}}, "aa",
     {.heading = 33, .ca = 110, .pa = 105}, "aa", {.heading = 33, .ca = 110, .pa = 105}},
    // GF with finishing and PA written back; the game sets CA 150: putting back raises PA,
    // which is never refused.
    {"CA foreign on a group: the rest put back, PA with it", {"ca 130, finishing 16"},
     "game_write:2", {{"ca", 150}}, "aaa", {.finishing = 80, .ca = 150, .pa = 130}, "aaa",
     {.finishing = 80, .ca = 150, .pa = 130}},
    // The cases once found: G = ca 83, heading 12, passing 3 and then finishing 16; finishing and
    // passing written back, then the game sets finishing 80. G is finished. The finishing row,
    // on other values than G, shares G's batch: judged by its byte, it was not started.
    {"G half undone, the game setting the single's byte again",
     {"ca 83, heading 12, passing 3", "finishing 16"}, "game_write:2", {{"finishing", 80}},
     "uuua", {.finishing = 80}, "uuuu", {}},
    {"GF with PA written back, the game setting CA to its old value", {"ca 130, finishing 16"},
     "game_write:1", {{"ca", 100}}, "uuu", {}, "uuu", {}},
    {"ca 130 written back whole, the game setting PA to its new value", {"ca 130"},
     "game_write:2", {{"pa", 130}}, "uu", {}, "uu", {}},
};

TEST(UndoInFlight, TheRecordSaysWhichUnitToJudgeAndItsBytesHowToEndIt) {
  int run = 0;
  for (const InFlightCase& c : kInFlightCases) {
    SCOPED_TRACE(c.name);
    Player f("in_flight_" + std::to_string(run++));
    for (const char* text : c.applies) f.apply_text(text);
    ASSERT_EQ(f.ids.size(), std::string(c.statuses).size());
    ASSERT_TRUE(run_until_death(c.kill, [&] { f.undo(f.ids); }));
    for (const Sets& s : c.game) f.set(s.field, s.value);
    f.settle_then_undo_everything(c.statuses, c.bytes, c.statuses_after, c.bytes_after);
  }
}

// A unit under a newer row still applied is refused by the undo before any write, so the settle
// writes nothing for it whatever its bytes hold (here its CA as if written back).
TEST(UndoInFlight, AUnitUnderANewerAppliedRowIsLeftAsItIs) {
  Player f("in_flight_newer");
  f.apply_text("ca 130, finishing 16");
  f.apply_text("finishing 12");
  const std::vector<std::vector<std::int64_t>> units = {{f.ids[0], f.ids[1], f.ids[2]}};
  ASSERT_TRUE(fm_core::announce_undo_units(f.journal, units));
  f.set("ca", 100);
  f.settle();
  EXPECT_EQ(f.statuses(), "aaaa");
  f.expect_bytes({.finishing = 60, .ca = 100, .pa = 130});
}

// An undo of three units on shared bytes (heading 50 -> 60; G = ca 130 with heading 60 -> 70 and
// passing 50 -> 15; passing 15 -> 25), killed at every point it passes: after the settle every
// byte holds what the journal describes, and an undo of everything brings the player back to its
// start.
TEST(UndoInFlight, KilledAtEveryPointTheJournalDescribesTheGame) {
  const std::vector<const char*> applies = {"heading 12", "ca 130, heading 14, passing 3",
                                            "passing 5"};
  std::vector<std::string> kills = {"before_first_commit:1", "after_first_commit:1"};
  for (int k = 1; k <= 6; ++k) kills.push_back("game_write:" + std::to_string(k));
  for (int k = 1; k <= 3; ++k) {
    kills.push_back("before_second_commit:" + std::to_string(k));
    kills.push_back("after_second_commit:" + std::to_string(k));
  }
  int run = 0;
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    Player f("in_flight_every_" + std::to_string(run++));
    for (const char* text : applies) f.apply_text(text);
    ASSERT_EQ(f.ids.size(), 6u);  // heading; G: ca, heading, passing, pa; passing
    ASSERT_TRUE(run_until_death(kill, [&] { f.undo(f.ids); }));
    f.settle();
    EXPECT_TRUE(fm_core::pending_rows(f.journal)->empty());
    const std::string s = f.statuses();
    EXPECT_TRUE(s[1] == s[2] && s[2] == s[3] && s[3] == s[4]) << s << ": the group split";
    // The bytes the journal describes: per byte, the newest applied row's new value, else the
    // oldest row's old value.
    for (const char* field : {"heading", "passing", "ca", "pa"}) {
      int described = -1;
      int oldest = -1;
      for (const auto& e : f.rows()) {
        if (e.attr != field) continue;
        if (oldest < 0) oldest = static_cast<int>(e.old_raw);
        if (e.status == "applied") described = static_cast<int>(e.new_raw);
      }
      EXPECT_EQ(f.game.byte(f.p + offset_of(field)), described < 0 ? oldest : described)
          << field << " (" << s << ")";
    }
    (void)f.undo(f.ids);
    EXPECT_EQ(f.statuses(), "uuuuuu");
    f.expect_bytes({});
  }
}

// A player's rows left pending because the settle could not find him: a later apply of his byte
// is refused before any write, and the next settle that finds him ends the undo exactly.
TEST(UndoInFlight, NoWriteGoesOverARowLeftPending) {
  Player f("in_flight_unsettled");
  f.apply_text("heading 12");
  f.apply_text("heading 14");
  ASSERT_TRUE(run_until_death("game_write:1", [&] { f.undo(f.ids); }));  // 70 -> 60 written
  std::vector<std::uint8_t> table;
  for (std::uint64_t i = 0; i < 8; ++i) {
    table.push_back(f.game.byte(f.p + i));
    f.game.set(f.p + i, 0);
  }
  f.settle();  // the player is not found: the row in flight stays pending
  for (std::uint64_t i = 0; i < 8; ++i) f.game.set(f.p + i, table[i]);
  ASSERT_EQ(fm_core::pending_rows(f.journal)->size(), 1u);

  // Its own undo says why it waits: nothing is being written.
  const auto waiting = f.undo({f.ids[1]});
  ASSERT_EQ(waiting.failed.size(), 1u);
  EXPECT_EQ(waiting.failed[0].reason, fm_core::kRowNotSettled);

  const auto applied = f.apply_text("heading 16", false);
  ASSERT_EQ(applied.failed.size(), 1u);
  EXPECT_EQ(applied.failed[0].reason, fm_core::kNotSettledYet);
  const auto grouped = f.apply_text("ca 110, heading 16", false);
  ASSERT_EQ(grouped.groups.size(), 1u);
  EXPECT_EQ(grouped.groups[0].status, "failed");
  EXPECT_EQ(grouped.failed.size(), 2u);
  EXPECT_EQ(f.game.byte(f.p + offset_of("heading")), 60);
  EXPECT_EQ(f.game.byte(f.p + fm_core::kCaOffset), 100);
  EXPECT_EQ(f.ids.size(), 2u);  // no row written

  f.settle();
  EXPECT_EQ(f.statuses(), "au");
  (void)f.undo(f.ids);
  EXPECT_EQ(f.statuses(), "uu");
  f.expect_bytes({});
}

// No undo leaves CA above PA having raised CA or lowered PA while a row the user keeps holds the
// program's CA or PA: the unit's rows fail and stay applied, nothing is written, and the reason
// names the row. An undo of everything never meets the refusal.
TEST(UndoInFlight, NoUndoLeavesCaAbovePa) {
  struct Case {
    const char* name;
    std::vector<const char*> applies;
    std::size_t row;  // the row undone alone (0-based)
    const char* reason;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"PA raised between two CA raises, its row undone", {"ca 110", "pa 140", "ca 130"}, 1,
       "would leave CA 130 above PA 120 while #3 still holds CA: undo it with this one",
       {.ca = 130, .pa = 140}},
      {"CA lowered alone, then PA lowered, the CA row undone", {"ca 80", "pa 90"}, 0,
       "would leave CA 100 above PA 90 while #2 still holds PA: undo it with this one",
       {.ca = 80, .pa = 90}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player f("ca_above_pa_" + std::to_string(run++));
    for (const char* text : c.applies) f.apply_text(text);
    const auto answer = f.undo({f.ids[c.row]});
    ASSERT_FALSE(answer.failed.empty());
    for (const auto& x : answer.failed) EXPECT_EQ(x.reason, c.reason);
    EXPECT_TRUE(answer.restored.empty());
    f.expect_bytes(c.bytes);
    EXPECT_EQ(f.statuses(), std::string(f.ids.size(), 'a'));
    (void)f.undo(f.ids);
    EXPECT_EQ(f.statuses(), std::string(f.ids.size(), 'u'));
    f.expect_bytes({});
  }
}

// A conflict under a newer row still applied names that row, whether or not the byte differs.
TEST(UndoInFlight, AConflictUnderANewerRowNamesIt) {
  Player f("newer_id");
  for (const char* text : {"heading 12", "heading 1", "heading 5", "heading 1"})
    f.apply_text(text);  // heading 50 -> 60 -> 5 -> 25 -> 5
  EXPECT_EQ(fm_core::write_undo_result_json(f.undo({f.ids[1]})),
            R"({"restored":[],"conflicts":[{"id":2,"expected_raw":5,"current_raw":5,)"
            R"("newer_id":4}],"failed":[],"groups":[]})");
  EXPECT_EQ(fm_core::write_undo_result_json(f.undo({f.ids[0]})),
            R"({"restored":[],"conflicts":[{"id":1,"expected_raw":60,"current_raw":5,)"
            R"("newer_id":4}],"failed":[],"groups":[]})");
  f.set("heading", 33);
  EXPECT_EQ(fm_core::write_undo_result_json(f.undo({f.ids[3]})),
            R"({"restored":[],"conflicts":[{"id":4,"expected_raw":5,"current_raw":33}],)"
            R"("failed":[],"groups":[]})");
}

}  // namespace
}  // namespace edit_test
