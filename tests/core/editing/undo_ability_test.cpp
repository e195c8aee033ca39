// undo_ability_test.cpp — the one CA/PA rule of undo and of its settle: a step that raises CA or
// lowers PA into CA above PA is refused while CA or PA holds a value the program wrote, judged on
// what the whole undo leaves, and never otherwise. What the game did to CA or PA on its own stays the game's: a settle after a
// death takes the ending that writes no ability byte even where the game left CA above PA, and
// undoing every row brings back what the game gave the player, CA above PA included.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "undo_runs.hpp"

namespace edit_test {
namespace {

// A player starting at `start` (CA and PA; every attribute 50), the applies, an undo of the rows
// from `undo_from` on killed at `kill`, what the game then sets, and the statuses and bytes after
// the settle and after one undo of everything.
struct KilledCase {
  const char* name;
  Bytes start;
  std::vector<const char*> applies;
  std::size_t undo_from;
  const char* kill;
  std::vector<Sets> game;
  const char* statuses;
  Bytes bytes;
  const char* statuses_after;
  Bytes bytes_after;
};

// a: CA 110 -> 124 alone. b: G1 = ca 130 (CA 100 -> 130, PA 120 -> 130), then G2 = ca 140 with
// finishing 16 (CA 130 -> 140, finishing 50 -> 80, PA 130 -> 140), only G2 undone, killed once
// its three bytes are written back. c: PA 120 -> 160 alone, killed once it is written back.
const std::vector<KilledCase> kKilled = {
    {"a, no game change", {.ca = 110, .pa = 150}, {"ca 124"}, 0, "game_write:1", {}, "u",
     {.ca = 110, .pa = 150}, "u", {.ca = 110, .pa = 150}},
    {"a, the game lowering PA below CA", {.ca = 110, .pa = 150}, {"ca 124"}, 0, "game_write:1",
     {{"pa", 106}}, "u", {.ca = 110, .pa = 106}, "u", {.ca = 110, .pa = 106}},
    {"a, killed before the commit, the game lowering PA", {.ca = 110, .pa = 150}, {"ca 124"}, 0,
     "before_second_commit:1", {{"pa", 106}}, "u", {.ca = 110, .pa = 106}, "u",
     {.ca = 110, .pa = 106}},
    {"b, no game change", {}, {"ca 130", "ca 140, finishing 16"}, 2, "game_write:3", {}, "aauuu",
     {.ca = 130, .pa = 130}, "uuuuu", {}},
    {"b, the game setting PA to G1's old value", {}, {"ca 130", "ca 140, finishing 16"}, 2,
     "game_write:3", {{"pa", 120}}, "aauuu", {.ca = 130, .pa = 120}, "aauuu",
     {.ca = 130, .pa = 120}},
    {"b, the game setting PA to a value of no row", {}, {"ca 130", "ca 140, finishing 16"}, 2,
     "game_write:3", {{"pa", 125}}, "aauuu", {.ca = 130, .pa = 125}, "aauuu",
     {.ca = 130, .pa = 125}},
    {"c, no game change", {}, {"pa 160"}, 0, "game_write:1", {}, "u", {}, "u", {}},
    {"c, the game raising CA above the PA written back", {}, {"pa 160"}, 0, "game_write:1",
     {{"ca", 140}}, "u", {.ca = 140, .pa = 120}, "u", {.ca = 140, .pa = 120}},
};

TEST(UndoAbility, ASettleJudgesItsWritesByTheUndosRule) {
  int run = 0;
  for (const KilledCase& c : kKilled) {
    SCOPED_TRACE(c.name);
    Player f("ability_killed_" + std::to_string(run++));
    f.set("ca", static_cast<std::uint8_t>(c.start.ca));
    f.set("pa", static_cast<std::uint8_t>(c.start.pa));
    for (const char* text : c.applies) f.apply_text(text);
    ASSERT_EQ(f.ids.size(), std::string(c.statuses).size());
    const std::vector<std::int64_t> which(f.ids.begin() + static_cast<long>(c.undo_from),
                                          f.ids.end());
    ASSERT_TRUE(run_until_death(c.kill, [&] { f.undo(which); }));
    for (const Sets& s : c.game) f.set(s.field, s.value);
    f.settle_then_undo_everything(c.statuses, c.bytes, c.statuses_after, c.bytes_after);
  }
}

// A player the game holds at CA 150 above PA 120: every apply that ends at CA at most PA is
// taken, and an undo of everything, at once or a row at a time newest first, brings him back to
// 150 / 120.
TEST(UndoAbility, UndoingEverythingBringsBackTheGamesOwnCaAbovePa) {
  struct Case {
    const char* name;
    std::vector<const char*> applies;
  };
  const std::vector<Case> cases = {
      {"a CA override with an attribute", {"heading 4, ca 73"}},
      {"a CA raise with its derived PA", {"ca 160"}},
      {"a CA/PA group with an attribute", {"ca 130, heading 12"}},
      {"a CA raise, then a PA raise", {"ca 160", "pa 170"}},
      {"a CA override, then a CA raise", {"heading 4, ca 73", "ca 90"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    for (const bool one_at_a_time : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (one_at_a_time ? ", a row at a time" : ", at once"));
      Player f("ability_above_" + std::to_string(run++));
      f.set("ca", 150);
      f.set("pa", 120);
      for (const char* text : c.applies) f.apply_text(text);
      ASSERT_LE(f.game.byte(f.p + fm_core::kCaOffset), f.game.byte(f.p + fm_core::kPaOffset));
      if (one_at_a_time) {
        for (auto id = f.ids.rbegin(); id != f.ids.rend(); ++id) {
          if ((*fm_core::journal_get_entry(f.journal, *id))->status == "undone") continue;
          const auto answer = f.undo({*id});  // a group's rows go together
          for (const auto& x : answer.failed) ADD_FAILURE() << x.id << ": " << x.reason;
        }
      } else {
        const auto answer = f.undo(f.ids);
        for (const auto& x : answer.failed) ADD_FAILURE() << x.id << ": " << x.reason;
      }
      EXPECT_EQ(f.statuses(), std::string(f.ids.size(), 'u'));
      f.expect_bytes({.ca = 150, .pa = 120});
    }
  }
}

// The refusal is judged on the CA and PA the whole undo leaves, and only against values the
// program wrote: a row whose byte the game changed holds nothing, and rows undone in the same
// call count as gone, before or after the unit refused. Each case is a player, the applies, what
// the game then sets, and the undo calls in turn (rows by id), each with the reason every refusal
// must give (none: nothing refused); then the statuses and bytes after the last call.
TEST(UndoAbility, TheRefusalIsJudgedOnWhatTheWholeUndoLeaves) {
  struct Call {
    std::vector<std::int64_t> rows;
    const char* refusal;
  };
  struct Case {
    const char* name;
    Bytes start;
    std::vector<const char*> applies;
    std::vector<Sets> game;
    std::vector<Call> calls;
    const char* statuses;
    Bytes bytes;
  };
  // Passing display 15 is raw 75, heading 12 raw 60.
  const std::vector<Case> cases = {
      {"a group behind a CA row of the same call, the game lowering PA",
       {.ca = 100, .pa = 150},
       {"ca 120", "ca 110, passing 15"},
       {{"pa", 105}},
       {{{1, 2, 3}, nullptr}},
       "uuu",
       {.ca = 100, .pa = 105}},
      {"the same, the CA row first: the group refused, then one undo of what is left",
       {.ca = 100, .pa = 150},
       {"ca 120", "ca 110, passing 15"},
       {{"pa", 105}},
       {{{1}, nullptr},
        {{2, 3},
         "would leave CA 120 above PA 105 while #1 still holds CA: undo it with this one"},
        {{1, 2, 3}, nullptr}},
       "uuu",
       {.ca = 100, .pa = 105}},
      {"a chain of CA rows, the game lowering PA below both",
       {.ca = 100, .pa = 150},
       {"ca 90", "ca 80"},
       {{"pa", 50}},
       {{{2, 1}, nullptr}},
       "uu",
       {.ca = 100, .pa = 50}},
      {"the game raising CA over a CA row: it holds nothing, and the PA row is undone",
       {},
       {"ca 90", "pa 150"},
       {{"ca", 140}},
       {{{2}, nullptr}, {{1, 2}, nullptr}},
       "au",
       {.ca = 140, .pa = 120}},
      {"the program's CA 130 kept over the PA row undone alone",
       {},
       {"pa 140", "ca 130"},
       {},
       {{{1}, "would leave CA 130 above PA 120 while #2 still holds CA: undo it with this one"}},
       "aa",
       {.ca = 130, .pa = 140}},
      {"the same undone with the CA row",
       {},
       {"pa 140", "ca 130"},
       {},
       {{{1}, "would leave CA 130 above PA 120 while #2 still holds CA: undo it with this one"},
        {{1, 2}, nullptr}},
       "uu",
       {}},
      {"CA held by a group the game changed elsewhere",
       {},
       {"pa 140", "ca 130, heading 12"},
       {{"heading", 70}},
       {{{1, 2, 3},
         "would leave CA 130 above PA 120 while #2 still holds CA: the change of #2 cannot be "
         "undone, as the game changed another value of its group"}},
       "aaa",
       {.heading = 70, .ca = 130, .pa = 140}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player f("ability_whole_" + std::to_string(run++), c.start);
    for (const char* text : c.applies) f.apply_text(text);
    ASSERT_EQ(f.ids.size(), std::string(c.statuses).size());
    for (const Sets& s : c.game) f.set(s.field, s.value);
    for (const Call& call : c.calls) {
      const auto answer = f.undo(call.rows);
      bool refused = false;
      for (const auto& x : answer.failed) {
        if (x.reason == "already undone") continue;
        refused = true;
        EXPECT_EQ(x.reason, std::string(call.refusal ? call.refusal : "(no refusal)")) << "row " << x.id;
      }
      EXPECT_EQ(refused, call.refusal != nullptr);
    }
    EXPECT_EQ(f.statuses(), c.statuses);
    f.expect_bytes(c.bytes);
  }
}

// While a player's end state is refused, one unit is refused at a time: the oldest of the call
// that raises CA or the oldest that lowers PA, the one whose refusal alone lets him pass, else
// the older. A reason names every row to undo with the refused one, or says the holder can never
// be undone, judged against all of the player's applied rows. Each case is a player, the steps
// in turn (an apply, or "game <field> <raw>" for what the game sets), the undo calls, each with
// the refused rows and their reasons; then the statuses and bytes after the last call.
TEST(UndoAbility, ARefusalRefusesOnlyWhatItMustAndSaysWhatIsTrue) {
  struct Refused {
    std::int64_t id;
    const char* reason;
  };
  struct Call {
    std::vector<std::int64_t> rows;
    std::vector<Refused> refused;
  };
  struct Case {
    const char* name;
    Bytes start;
    std::vector<const char*> steps;
    std::vector<Call> calls;
    const char* statuses;
    Bytes bytes;
  };
  // Passing display 12 is raw 60, 15 raw 75.
  const std::vector<Case> cases = {
      {"the older PA row refused, the newer restored",
       {.ca = 100, .pa = 150},
       {"ca 140", "game pa 120", "pa 145", "pa 160"},
       {{{2, 3},
         {{2, "would leave CA 140 above PA 120 while #1 still holds CA: undo it with this one"}}}},
       "aau",
       {.ca = 140, .pa = 145}},
      {"a CA row held for good by its group: the newest PA row restored",
       {.ca = 100, .pa = 150},
       {"ca 140, passing 12", "game pa 120", "pa 145", "pa 160", "game passing 33"},
       {{{1, 2, 3, 4},
         {{3, "would leave CA 140 above PA 120 while #1 still holds CA: the change of #1 cannot "
              "be undone, as the game changed another value of its group"}}}},
       "aaau",
       {.passing = 33, .ca = 140, .pa = 145}},
      {"the CA row refused, whose refusal alone lets the player pass, not the older PA row",
       {.ca = 100, .pa = 150},
       {"pa 125", "pa 130", "game ca 140", "ca 100"},
       {{{2, 3},
         {{3, "would leave CA 140 above PA 125 while #1 still holds PA: undo it with this one"}}}},
       "aua",
       {.ca = 100, .pa = 125}},
      {"the holder's group under a newer row: both named, and undone as told",
       {},
       {"pa 160", "ca 150, passing 12", "passing 15"},
       {{{1},
         {{1, "would leave CA 150 above PA 120 while #2 still holds CA: undo #2 and #4 with this "
              "one"}}},
        {{1, 2},
         {{1, "would leave CA 150 above PA 120 while #2 still holds CA: undo #2 and #4 with this "
              "one"}}},
        {{1, 2, 4}, {}}},
       "uuuu",
       {}},
      {"the holder's group under a newer row the game changed: held for good",
       {},
       {"pa 160", "ca 150, passing 12", "passing 15", "game passing 20"},
       {{{1},
         {{1, "would leave CA 150 above PA 120 while #2 still holds CA: the change of #2 cannot "
              "be undone, as the game changed another value of its group"}}}},
       "aaaa",
       {.passing = 20, .ca = 150, .pa = 160}},
      {"the holder's group older than the call, under a row of the program's",
       {.ca = 100, .pa = 150},
       {"ca 140, passing 12", "passing 15", "game pa 120", "pa 160"},
       {{{4},
         {{4, "would leave CA 140 above PA 120 while #1 still holds CA: undo #1 and #3 with this "
              "one"}}}},
       "aaaa",
       {.passing = 75, .ca = 140, .pa = 160}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player f("ability_one_at_a_time_" + std::to_string(run++), c.start);
    for (const char* step : c.steps) f.step(step);
    ASSERT_EQ(f.ids.size(), std::string(c.statuses).size());
    for (const Call& call : c.calls) {
      const auto answer = f.undo(call.rows);
      std::vector<std::string> got, want;
      for (const auto& x : answer.failed)
        got.push_back("#" + std::to_string(x.id) + ": " + x.reason);
      for (const Refused& r : call.refused)
        want.push_back("#" + std::to_string(r.id) + ": " + r.reason);
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(f.statuses(), c.statuses);
    f.expect_bytes(c.bytes);
  }
}

// A refusal's reason holds when followed once: right after the call, with the game unchanged,
// undoing the refused row with every row the reason names restores it and them; a reason that
// says it cannot be undone holds when no set of the player's applied rows undone with it lets
// it go. Each case is a player, the steps, the one call, and the reasons it gives; each follow
// starts again from the steps and the call.
TEST(UndoAbility, AReasonHoldsWhenFollowedOnce) {
  struct Case {
    const char* name;
    Bytes start;
    std::vector<const char*> steps;
    std::vector<std::int64_t> call;
    std::vector<std::string> reasons;  // "#id: reason", in the answer's order
  };
  const std::string above = "would leave CA ";
  const std::string for_good = " cannot be undone, as the game changed another value of its group";
  const std::vector<Case> cases = {
      {"each refused row held by the other",
       {.ca = 90, .pa = 150},
       {"pa 100", "pa 130", "game ca 150", "ca 120"},
       {2, 3},
       {"#2: " + above + "120 above PA 100 while #3 still holds CA and #1 still holds PA: undo "
                         "them with this one",
        "#3: " + above + "150 above PA 130 while #2 still holds PA: undo #1 and #2 with this one"}},
      {"a chain of CA rows over a PA the game lowered",
       {},
       {"ca 90", "ca 80", "ca 90", "ca 80", "game pa 60"},
       {2, 3, 4},
       {"#2: " + above + "90 above PA 60 while #1 still holds CA: undo #1, #3 and #4 with this one",
        "#4: " + above + "90 above PA 60 while #3 still holds CA: undo #1, #2 and #3 with this "
                         "one"}},
      {"older rows on the holder's byte",
       {.ca = 100, .pa = 150},
       {"pa 130", "pa 110", "game ca 140", "ca 100"},
       {3},
       {"#3: " + above + "140 above PA 110 while #2 still holds PA: undo #1 and #2 with this one"}},
      {"through a holder that can never go",
       {.ca = 100, .pa = 150},
       {"ca 140, passing 12", "ca 130", "ca 90", "game passing 33", "game pa 120"},
       {4},
       {"#4: " + above + "130 above PA 120 while #3 still holds CA: the change of #1" + for_good}},
      {"two holders, one held for good",
       {.ca = 100, .pa = 150},
       {"pa 110, passing 12", "pa 130", "ca 120", "game passing 33"},
       {3},
       {"#3: " + above + "120 above PA 110 while #4 still holds CA and #1 still holds PA: undo #4 "
                         "with this one"}},
      {"a group free to go once the rows refused after it stay",
       {.ca = 100, .pa = 150},
       {"ca 120, passing 15", "ca 100, passing 8", "ca 80", "pa 80", "ca 110"},
       {2, 3, 4, 5, 7, 8},
       {"#7: " + above + "100 above PA 80 while #6 still holds PA: undo this one on its own",
        "#8: " + above + "100 above PA 80 while #6 still holds PA: undo this one on its own"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The player after the steps and the call, with the call's answer.
    const auto after_call = [&](fm_core::RollbackResult* answer = nullptr) {
      auto f = std::make_unique<Player>("ability_follow_" + std::to_string(run++), c.start);
      for (const char* step : c.steps) f->step(step);
      const auto got = f->undo(c.call);
      if (answer) *answer = got;
      return f;
    };
    fm_core::RollbackResult answer;
    const std::vector<fm_core::JournalEntry> rows = after_call(&answer)->rows();
    std::vector<std::string> got;
    for (const auto& x : answer.failed) got.push_back("#" + std::to_string(x.id) + ": " + x.reason);
    EXPECT_EQ(got, c.reasons);
    for (const auto& x : answer.failed) {
      SCOPED_TRACE("#" + std::to_string(x.id) + ": " + x.reason);
      if (x.reason.find("cannot be undone") != std::string::npos) {
        std::vector<std::int64_t> others;
        for (const auto& e : rows)
          if (e.status == "applied" && e.id != x.id) others.push_back(e.id);
        for (std::size_t set = 0; set < (std::size_t{1} << others.size()); ++set) {
          std::vector<std::int64_t> which{x.id};
          for (std::size_t k = 0; k < others.size(); ++k)
            if (set >> k & 1) which.push_back(others[k]);
          auto f = after_call();
          (void)f->undo(which);
          EXPECT_EQ((*fm_core::journal_get_entry(f->journal, x.id))->status, "applied")
              << "undone with " << ::testing::PrintToString(which);
        }
        continue;
      }
      std::vector<std::int64_t> which = rows_to_undo_with(x.reason);
      ASSERT_TRUE(!which.empty() || x.reason.ends_with(": undo this one on its own"));
      which.push_back(x.id);
      auto f = after_call();
      const auto followed = f->undo(which);
      for (const auto& y : followed.failed) ADD_FAILURE() << "#" << y.id << ": " << y.reason;
      for (const auto& y : followed.conflicts) ADD_FAILURE() << "#" << y.id << " conflicts";
      for (std::int64_t id : which)
        EXPECT_EQ((*fm_core::journal_get_entry(f->journal, id))->status, "undone") << "#" << id;
    }
  }
}

// The game exits while an undo runs: the units not reached cannot be read, and say so, each of
// a group's rows included; none is taken for a conflict.
TEST(UndoAbility, UnitsNotReachedWhenTheGameExitsFailAsUnread) {
  UndoGame g("undo_game_exits", {{"Ann", "Able", 1999}, {"Bea", "Best", 1998}});
  g.apply({attr_edit("Ann", "Able", 1999, "heading", 12)});
  g.apply({ability_edit("Bea", "Best", 1998, fm_core::EditKind::Ca, 130),
           attr_edit("Bea", "Best", 1998, "passing", 12)});
  g.apply({attr_edit("Ann", "Able", 1999, "passing", 14)});
  ASSERT_EQ(g.ids.size(), 5u);  // #1 heading; #2 to #4 Bea's group; #5 passing
  const int first_write = g.faults->writes;
  g.faults->before = [&](int k) {
    if (k == first_write) g.game.exit();
  };
  const auto answer = g.undo(g.ids);
  EXPECT_TRUE(answer.restored.empty());
  EXPECT_TRUE(answer.conflicts.empty());
  std::vector<std::string> reasons;
  for (const auto& x : answer.failed) reasons.push_back("#" + std::to_string(x.id) + ": " + x.reason);
  const std::vector<std::string> want = {
      "#5: write failed; earlier value NOT restored", "#2: cannot read current value",
      "#3: cannot read current value", "#4: cannot read current value",
      "#1: cannot read current value"};
  EXPECT_EQ(reasons, want);
}

// A death inside the one undo, where its writes pass through CA above PA, then the settle, then
// one undo of what is left: the player ends where an undo without a death would have left him.
TEST(UndoAbility, ADeathInsideTheUndoIsBroughtBackByTheNextUndo) {
  struct Case {
    const char* name;
    Bytes start;
    std::vector<const char*> applies;
    Sets game;
    Bytes end;
  };
  const std::vector<Case> cases = {
      {"a group behind a CA row", {.ca = 100, .pa = 150}, {"ca 120", "ca 110, passing 15"},
       {"pa", 105}, {.ca = 100, .pa = 105}},
      {"a chain of CA rows", {.ca = 100, .pa = 150}, {"ca 90", "ca 80"}, {"pa", 50},
       {.ca = 100, .pa = 50}},
  };
  int run = 0;
  for (const Case& c : cases) {
    for (const char* point : {"game_write", "before_second_commit", "after_second_commit"}) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE(std::string(c.name) + ", killed at " + point + ":" + std::to_string(at));
        Player f("ability_death_" + std::to_string(run++));
        f.set("ca", static_cast<std::uint8_t>(c.start.ca));
        f.set("pa", static_cast<std::uint8_t>(c.start.pa));
        for (const char* text : c.applies) f.apply_text(text);
        f.set(c.game.field, c.game.value);
        if (!run_until_death(point, at, [&] { (void)f.undo(f.ids); })) break;
        f.settle();
        std::vector<std::int64_t> left;
        for (const auto& e : f.rows())
          if (e.status == "applied") left.push_back(e.id);
        const auto answer = f.undo(left);
        for (const auto& x : answer.failed) ADD_FAILURE() << x.id << ": " << x.reason;
        EXPECT_EQ(f.statuses(), std::string(f.ids.size(), 'u'));
        f.expect_bytes(c.end);
      }
    }
  }
}

}  // namespace
}  // namespace edit_test
