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

// The byte writes of the older copy's undo of every row, in its order: units newest first (a
// group by its newest row), a group's rows newest first.
std::vector<std::pair<std::uint64_t, std::uint8_t>> older_copy_writes(Player& f) {
  std::map<std::string, std::vector<fm_core::JournalEntry>> groups;
  std::vector<std::vector<fm_core::JournalEntry>> units;
  for (const auto& e : f.rows()) {
    if (e.group_id)
      groups[*e.group_id].push_back(e);
    else
      units.push_back({e});
  }
  for (auto& [id, rows] : groups) units.push_back(rows);
  std::sort(units.begin(), units.end(),
            [](const auto& a, const auto& b) { return a.back().id > b.back().id; });
  std::vector<std::pair<std::uint64_t, std::uint8_t>> out;
  for (const auto& unit : units)
    for (auto e = unit.rbegin(); e != unit.rend(); ++e)
      out.push_back({f.p + offset_of(e->attr), static_cast<std::uint8_t>(e->old_raw)});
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

// The older copy wrote every unit of the player back, then the game set one byte to the new
// value of one of his rows: several cuts fit as well (each missing that byte), and the one that
// keeps no row whose bytes no longer hold its values is taken. Every row is undone, and the game
// keeps its value.
TEST(UndoOlderCopy, APlayerWrittenBackWholeStaysSoWhenTheGameSetsARowsValue) {
  struct Case {
    const char* name;
    std::vector<const char*> applies;
    Sets game;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"two CA/PA groups, the game setting PA to the newer one's", {"ca 130", "ca 140"},
       {"pa", 140}, {.pa = 140}},
      {"a group with heading, then heading alone, the game setting heading to the newer one's",
       {"ca 130, heading 12", "heading 14"}, {"heading", 70}, {.heading = 70}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player f("older_copy_tie_" + std::to_string(run++));
    for (const char* text : c.applies) f.apply_text(text);
    const auto plan = older_copy_writes(f);
    ASSERT_TRUE(fm_core::announce_undo(f.journal, f.ids));
    for (const auto& [at, value] : plan) f.game.set(at, value);
    f.set(c.game.field, c.game.value);
    f.settle();
    EXPECT_EQ(f.statuses(), std::string(f.ids.size(), 'u'));
    f.expect_bytes(c.bytes);
  }
}

}  // namespace
}  // namespace edit_test
