// undo_older_copy_test.cpp — the settle of an undo an older copy of the program left: it recorded
// no progress (every row pending 'undo', no mark) and wrote the units back newest first, a
// group's bytes newest row first, dying after any number of writes. For a chain on one byte, an
// equal-value chain and a chain with a group as one link, at each point it can die, the settle
// must leave the journal describing the game, every group whole, and an undo of everything must
// bring the player back to his start.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "undo_runs.hpp"

namespace edit_test {
namespace {

// The byte writes of the older copy's undo of every row of `g`, whose players are `who`, in its
// order: units newest first (a group by its newest row), a group's rows newest first.
std::vector<std::pair<std::uint64_t, std::uint8_t>> older_copy_writes(
    UndoGame& g, const std::vector<Who>& who = {Player::kWho}) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
  for (const auto& unit : units_newest_first(g.rows()))
    for (auto e = unit.rbegin(); e != unit.rend(); ++e) {
      const auto k = std::find_if(who.begin(), who.end(),
                                  [&](const Who& w) { return e->first_name == w.first; }) -
                     who.begin();
      out.push_back({g.players[k] + offset_of(e->attr), static_cast<std::uint8_t>(e->old_raw)});
    }
  return out;
}

TEST(UndoOlderCopy, ChainsLeftWithoutARecordSettleToWhatTheGameHolds) {
  struct Case {
    const char* name;
    std::vector<const char*> applies;
  };
  const std::vector<Case> cases = {
      {"a chain 50-60-70-80", {"heading 12", "heading 14", "heading 16"}},
      {"an equal-value chain 50-60-50-60-70",
       {"heading 12", "heading 10", "heading 12", "heading 14"}},
      {"a chain with a group as one link",
       {"heading 12", "ca 130, heading 14", "heading 16"}},
      {"a chain back to a group's new value", {"ca 130, heading 12", "heading 10", "heading 12"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    std::size_t writes = 0;
    for (std::size_t k = 0;; ++k) {
      SCOPED_TRACE(std::string(c.name) + ", died after " + std::to_string(k) + " writes");
      Player f("older_copy_" + std::to_string(run++));
      for (const char* text : c.applies) f.apply_text(text);
      const auto plan = older_copy_writes(f);
      writes = plan.size();
      ASSERT_TRUE(fm_core::announce_undo(f.journal, f.ids));
      for (std::size_t w = 0; w < k; ++w) f.game.set(plan[w].first, plan[w].second);
      f.settle();
      EXPECT_TRUE(fm_core::pending_rows(f.journal)->empty());
      std::map<std::string, std::string> group_statuses;
      std::map<std::string, int> described;  // per field: the newest applied row's new value
      std::map<std::string, bool> undone_seen;
      for (const auto& e : f.rows()) {
        if (e.group_id) group_statuses[*e.group_id] += e.status[0];
        if (!described.count(e.attr)) described[e.attr] = static_cast<int>(e.old_raw);
        if (e.status == "applied") described[e.attr] = static_cast<int>(e.new_raw);
        EXPECT_FALSE(undone_seen[e.attr] && e.status == "applied")
            << "row " << e.id << " applied over an older row undone";
        undone_seen[e.attr] = undone_seen[e.attr] || e.status == "undone";
      }
      for (const auto& [group, statuses] : group_statuses)
        EXPECT_EQ(statuses.find_first_not_of(statuses[0]), std::string::npos)
            << "group " << group << " split: " << statuses;
      for (const auto& [field, value] : described)
        EXPECT_EQ(f.game.byte(f.p + offset_of(field)), value) << field << " (" << f.statuses()
                                                              << ")";
      (void)f.undo(f.ids);
      EXPECT_EQ(f.statuses(), std::string(f.ids.size(), 'u'));
      f.expect_bytes({});
      if (k == writes) break;
    }
  }
}

// The case first seen: heading 50 -> 60 -> 70 -> 80, the older copy's undo dying after two links
// written back (the byte holds 60). The two newer links are undone, the oldest stays applied.
TEST(UndoOlderCopy, TheLinksWrittenBackAreUndone) {
  Player f("older_copy_seen");
  for (const char* text : {"heading 12", "heading 14", "heading 16"}) f.apply_text(text);
  ASSERT_TRUE(fm_core::announce_undo(f.journal, f.ids));
  f.set("heading", 60);
  f.settle();
  EXPECT_EQ(f.statuses(), "auu");
  f.expect_bytes({.heading = 60});
}

// The older copy wrote the first `writes` of its byte writes (every one: -1), then the game set
// bytes. Where cuts tie, a byte still at a value the undo would have written over by a later one
// says it did not get that far: the rows whose values may be the program's stay applied. A unit
// after the cut, which the undo never reached, is never written by the settle.
TEST(UndoOlderCopy, WhereTheGameSetAByteTheRowsOfTheProgramsValuesStayApplied) {
  struct Case {
    const char* name;
    std::vector<const char*> applies;
    int writes;
    std::vector<Sets> game;
    const char* statuses;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"two CA/PA groups written back, PA at the newer one's new value", {"ca 130", "ca 140"}, -1,
       {{"pa", 140}}, "aaaa", {.pa = 140}},
      // Heading alone contradicts the cuts past the newer unit, CA and PA the cut at it: the
      // game set heading.
      {"a group with heading, then heading alone, written back, heading at the newer one's",
       {"ca 130, heading 12", "heading 14"}, -1, {{"heading", 70}}, "uuuu", {.heading = 70}},
      // V = CA 100 -> 110, passing 50 -> 40, heading 50 -> 40; G = CA 110 -> 130, heading
      // 40 -> 60, PA 120 -> 130; passing 40 -> 60. Nothing written back; G's heading set to
      // its old value. G is after the cut: its CA and PA stay.
      {"a group the undo never reached, one of its bytes at its old value",
       {"ca 110, passing 8, heading 8", "ca 130, heading 12", "passing 12"}, 0,
       {{"heading", 40}}, "aaaaaaa", {.heading = 40, .passing = 60, .ca = 130, .pa = 130}},
      // G1 = CA 100 -> 110, heading 50 -> 60; G2 = PA 120 -> 140, passing 50 -> 60: no byte
      // shared. G2's newest row written back; G1's heading set to its old value. The undo was
      // writing G2, and is finished; it never reached G1, whose CA stays.
      {"two units part written back, on no shared byte: only the newer one was being written",
       {"ca 110, heading 12", "pa 140, passing 12"}, 1, {{"heading", 50}}, "aauu",
       {.ca = 110}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player f("older_copy_game_set_" + std::to_string(run++));
    for (const char* text : c.applies) f.apply_text(text);
    ASSERT_EQ(f.ids.size(), std::string(c.statuses).size());
    const auto plan = older_copy_writes(f);
    ASSERT_TRUE(fm_core::announce_undo(f.journal, f.ids));
    const std::size_t writes = c.writes < 0 ? plan.size() : static_cast<std::size_t>(c.writes);
    for (std::size_t w = 0; w < writes; ++w) f.game.set(plan[w].first, plan[w].second);
    for (const Sets& s : c.game) f.set(s.field, s.value);
    f.settle();
    EXPECT_EQ(f.statuses(), c.statuses);
    f.expect_bytes(c.bytes);
  }
}

// An older copy's undo of every row of three players, dying after `writes` writes (every one:
// -1), then the game sets a byte. The cut taken is the one the fewest bytes contradict: a byte
// the game set to a value of one of its rows fits some cut by chance, and rules out no cut that
// fewer bytes contradict. The settle writes only a row's old value over its new one.
TEST(UndoOlderCopy, TheCutTheFewestBytesContradictIsTaken) {
  struct Byte {
    int who;
    const char* field;
    int value;  // raw
  };
  struct Apply {
    int who;
    const char* edits;  // as edits_from_text reads them
  };
  struct Case {
    const char* name;
    std::vector<Byte> start;  // CA and PA before the applies, where not 100 and 120
    std::vector<Apply> applies;
    int writes;
    std::vector<Byte> game;
    const char* statuses;  // by row id
    std::vector<Byte> bytes;  // after the settle
    std::vector<Byte> settle_writes;
    std::int64_t conflict = 0;  // a row a later undo of every row finds changed
  };
  const std::vector<Case> cases = {
      // P1: passing #1 50 -> 85, #2 -> 65, #3 -> 85; #4/#5 PA 120 -> 158, finishing 50 -> 85;
      // #7/#8/#9 PA -> 142, heading 50 -> 65, passing 85 -> 75; #11 passing -> 85. Dead with
      // #1 not yet written back; passing 75 fits only the cuts at #11 and after it.
      {"passing set to a value of its chain, every other byte written back",
       {},
       {{1, "passing 17"}, {1, "passing 13"}, {1, "passing 17"}, {1, "pa 158, finishing 17"},
        {0, "heading 12"}, {1, "pa 142, heading 13, passing 15"}, {0, "heading 14"},
        {1, "passing 17"}, {0, "heading 12"}, {0, "passing 12"}, {0, "heading 16"},
        {0, "finishing 12"}, {0, "passing 14"}, {0, "finishing 8"}},
       16,
       {{1, "passing", 75}},
       "uuuuuuuuuuuuuuuuu",
       {{1, "passing", 75}, {1, "pa", 120}, {1, "finishing", 50}, {1, "heading", 50},
        {0, "heading", 50}, {0, "passing", 50}, {0, "finishing", 50}},
       {}},
      // P2 (CA 110, PA 150): #6/#7/#8 CA -> 132, passing 50 -> 35, finishing 50 -> 20; #10 PA
      // -> 152; #12/#13/#14 CA -> 92, passing -> 85, heading 50 -> 60. CA 92 fits only the
      // first cut, which passing and finishing contradict.
      {"CA set to the newest group's new value, every byte written back",
       {{2, "ca", 110}, {2, "pa", 150}},
       {{0, "heading 12"}, {0, "passing 12"}, {0, "heading 14"}, {0, "finishing 12"},
        {0, "heading 16"}, {2, "ca 132, passing 7, finishing 4"}, {0, "passing 14"},
        {2, "pa 152"}, {0, "finishing 14"}, {2, "ca 92, passing 17, heading 12"}},
       -1,
       {{2, "ca", 92}},
       "uuuuuuuuuuuuuu",
       {{2, "ca", 92}, {2, "pa", 150}, {2, "passing", 50}, {2, "finishing", 50},
        {2, "heading", 50}},
       {}},
      // P0 (PA 150): heading #1 50 -> 20, #2 -> 40, #3 -> 20; #6/#7 PA -> 145, passing 50 ->
      // 95; #9/#10 PA -> 162, finishing 50 -> 15; #11-#13 CA -> 120, heading -> 50, passing
      // -> 70; #14-#16 CA -> 110, passing -> 80, finishing -> 25. Three cuts tie at one byte:
      // the cut at #6/#7 (heading), the cut at #1 and the one after it (PA); PA fits the first.
      // #6/#7 is finished, #1-#3 stay applied over the game's heading.
      {"PA set to a value of its chain, cuts tied",
       {{0, "pa", 150}},
       {{0, "heading 4"}, {0, "heading 8"}, {0, "heading 4"}, {1, "heading 12"},
        {1, "passing 12"}, {0, "pa 145, passing 19"}, {1, "heading 14"}, {0, "pa 162, finishing 3"},
        {0, "ca 120, heading 10, passing 14"}, {0, "ca 110, passing 16, finishing 5"}},
       -1,
       {{0, "pa", 145}},
       "aaauuuuuuuuuuuuu",
       {{0, "pa", 150}, {0, "heading", 50}, {0, "passing", 50}, {0, "finishing", 50},
        {0, "ca", 100}},
       {{0, "pa", 150}},
       3},
      // P1 (CA 110): #4/#5/#6 PA 120 -> 140, heading 50 -> 70, passing 50 -> 85; #7 CA -> 125.
      // P2's #9/#10/#11 PA -> 150, heading 50 -> 70, finishing 50 -> 80. Dead after #11 and
      // #10, before P1; the game set P1's passing to 50, so the group's own bytes alone fit its
      // being written back. #7, newer and on no byte of it, never began: the undo never got
      // past it, and the group is not finished. P2's group, the one it was writing, is.
      {"passing set to its old value in a group older than a unit never begun",
       {{1, "ca", 110}},
       {{0, "heading 12"}, {2, "passing 12"}, {0, "finishing 14"},
        {1, "pa 140, heading 14, passing 17"}, {1, "ca 125"}, {0, "passing 14"},
        {2, "pa 150, heading 14, finishing 16"}},
       2,
       {{1, "passing", 50}},
       "aaaaaaaauuu",
       {{1, "pa", 140}, {1, "heading", 70}, {1, "passing", 50}, {1, "ca", 125},
        {2, "pa", 120}, {2, "heading", 50}, {2, "finishing", 50}, {2, "passing", 60}},
       {{2, "pa", 120}},
       6},
      // P1: #1/#2 CA 100 -> 130, PA 120 -> 130; #3/#4/#5 CA -> 140, passing 50 -> 60, PA ->
      // 140; finishing #6 50 -> 60, #7 -> 50. Dead with #3 not yet written back. Finishing is
      // back at its start, which fits the cuts at #7, at #6 and past both alike: #7 is not
      // taken as never begun, and the group it was writing is finished.
      {"a chain written back to its start, then a group part written",
       {},
       {{1, "ca 130"}, {1, "ca 140, passing 12"}, {1, "finishing 12"}, {1, "finishing 10"}},
       4,
       {},
       "aauuuaa",
       {{1, "ca", 130}, {1, "pa", 130}, {1, "passing", 50}, {1, "finishing", 50}},
       {{1, "ca", 130}}},
      // P1: #1/#2 CA 100 -> 130, PA 120 -> 130; #3 passing 50 -> 5; #4/#5 CA -> 100, finishing
      // 50 -> 5. Dead after #5; the game set finishing to 71. The cut at #4/#5 and the one past
      // it tie (finishing contradicts both), but #3 never began: past it the undo never got, so
      // #4/#5 is not taken as written back with #1/#2 at the cut, and nothing is written.
      {"a tie of cuts past a unit never begun",
       {},
       {{1, "ca 130"}, {1, "passing 1"}, {1, "ca 100, finishing 1"}},
       1,
       {{1, "finishing", 71}},
       "aaaaa",
       {{1, "ca", 100}, {1, "pa", 130}, {1, "passing", 5}, {1, "finishing", 71}},
       {}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Who> who = {{"Pia", "Zero", 1990}, {"Pol", "One", 1991},
                                  {"Pim", "Two", 1993}};
    UndoGame g("older_copy_fewest_" + std::to_string(run++), who);
    const auto at = [&](const Byte& b) { return g.players[b.who] + offset_of(b.field); };
    for (const Byte& b : c.start) g.game.set(at(b), static_cast<std::uint8_t>(b.value));
    for (const Apply& a : c.applies) {
      const auto report = g.apply(edits_from_text(who[a.who], a.edits));
      ASSERT_TRUE(report.skipped.empty() && report.failed.empty())
          << a.edits << (report.skipped.empty() ? "" : ": " + report.skipped.front().reason);
    }
    ASSERT_EQ(g.ids.size(), std::string(c.statuses).size());

    const auto plan = older_copy_writes(g, who);
    ASSERT_TRUE(fm_core::announce_undo(g.journal, g.ids));
    const std::size_t writes = c.writes < 0 ? plan.size() : static_cast<std::size_t>(c.writes);
    for (std::size_t w = 0; w < writes; ++w) g.game.set(plan[w].first, plan[w].second);
    for (const Byte& b : c.game) g.game.set(at(b), static_cast<std::uint8_t>(b.value));
    std::vector<std::pair<std::uint64_t, std::uint8_t>> log;
    g.faults->log = &log;
    g.settle();
    g.faults->log = nullptr;

    EXPECT_EQ(g.statuses(), c.statuses);
    for (const Byte& b : c.bytes)
      EXPECT_EQ(g.game.byte(at(b)), b.value) << "player " << b.who << " " << b.field;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> expected_writes;
    for (const Byte& b : c.settle_writes)
      expected_writes.push_back({at(b), static_cast<std::uint8_t>(b.value)});
    EXPECT_EQ(log, expected_writes);
    if (c.conflict == 0) continue;
    const auto later = g.undo(g.ids);
    EXPECT_TRUE(std::any_of(later.conflicts.begin(), later.conflicts.end(),
                            [&](const auto& x) { return x.id == c.conflict; }))
        << fm_core::write_undo_result_json(later);
  }
}

// An older copy's undo of everything, three players, dying after its 7th write; then the game sets
// J2's CA to 190 and 103. CA 103 is #8's old value, so the cut after #9/#10 fits J2's CA; but the
// group's PA still holds 137, its new value, which that undo would have written back: the game set
// CA, and #8 to #11 stay applied, #11 a conflict. The rows written back before the cut are undone.
TEST(UndoOlderCopy, AByteTheGameSetNeverOutweighsALinkedByteStillAtItsNewValue) {
  const std::vector<Who> who = {{"Jan", "Zero", 1990}, {"Jon", "One", 1991}, {"Jim", "Two", 1993}};
  UndoGame g("older_copy_linked", who);
  const auto at = [&](int who, const char* field) { return g.players[who] + offset_of(field); };
  g.game.set(at(2, "ca"), 90);
  g.game.set(at(2, "pa"), 130);
  // One apply call per row (per group for #9/#10); attributes are display values (raw / 5).
  struct Step {
    int who;
    const char* field;
    int value;
  };
  const std::vector<Step> steps = {
      {0, "finishing", 5},  {1, "heading", 12}, {1, "passing", 15}, {2, "ca", 123},  // #1-#4
      {2, "ca", 103},       {2, "ca", 109},     {2, "ca", 103},     {2, "ca", 102},  // #5-#8
      {2, "ca", 137},       {2, "ca", 102},     {1, "finishing", 8}, {0, "passing", 12},  // #9-#13
      {1, "ca", 110},       {0, "heading", 7},  {0, "finishing", 7}, {2, "pa", 146},  // #14-#17
      {2, "finishing", 15}, {2, "passing", 19}, {0, "passing", 14}, {1, "heading", 16},  // #18-#21
      {0, "ca", 105},                                                                 // #22
  };
  for (const Step& s : steps) {
    const std::string text = std::string(s.field) + " " + std::to_string(s.value);
    const auto report = g.apply(edits_from_text(who[s.who], text));
    ASSERT_TRUE(report.skipped.empty() && report.failed.empty()) << text;
  }
  ASSERT_EQ(g.ids.size(), 22u);
  const auto rows = g.rows();
  const auto row = [&](std::int64_t id) -> const fm_core::JournalEntry& { return rows[id - 1]; };
  ASSERT_EQ(row(9).group_id, row(10).group_id);
  ASSERT_EQ(row(10).attr, "pa");
  ASSERT_EQ(std::make_pair(row(10).old_raw, row(10).new_raw), std::make_pair(130u, 137u));
  ASSERT_EQ(std::make_pair(row(16).old_raw, row(16).new_raw), std::make_pair(25u, 35u));

  // The older copy wrote #22 down to #16 back, one byte each, and died.
  const auto plan = older_copy_writes(g, who);
  ASSERT_TRUE(fm_core::announce_undo(g.journal, g.ids));
  for (std::size_t w = 0; w < 7; ++w) g.game.set(plan[w].first, plan[w].second);
  g.game.set(at(2, "ca"), 190);
  g.game.set(at(2, "ca"), 103);
  g.settle();

  //                             #1   #6   #11  #16  #21
  EXPECT_EQ(g.statuses(), "aaaaaaaaaaaaaaauuuuuuu");
  EXPECT_EQ(g.game.byte(at(2, "ca")), 103);
  EXPECT_EQ(g.game.byte(at(2, "pa")), 137);
  EXPECT_EQ(g.game.byte(at(2, "finishing")), 50);
  EXPECT_EQ(g.game.byte(at(2, "passing")), 50);
  EXPECT_EQ(g.game.byte(at(0, "finishing")), 25);
  EXPECT_EQ(g.game.byte(at(0, "heading")), 35);

  // #11 holds J2's CA: its undo finds the game's 103, and #8 to #10 stay behind it.
  const auto later = g.undo({8, 9, 10, 11});
  EXPECT_TRUE(later.restored.empty());
  bool eleven = false;
  for (const auto& c : later.conflicts)
    if (c.id == 11) {
      eleven = true;
      EXPECT_EQ(c.expected_raw, 102u);
      EXPECT_EQ(c.current_raw, 103u);
    }
  EXPECT_TRUE(eleven) << fm_core::write_undo_result_json(later);
  EXPECT_EQ(g.statuses(), "aaaaaaaaaaaaaaauuuuuuu");
  EXPECT_EQ(g.game.byte(at(2, "ca")), 103);
  EXPECT_EQ(g.game.byte(at(2, "pa")), 137);
}

}  // namespace
}  // namespace edit_test
