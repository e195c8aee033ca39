// snapshot_diff_test.cpp — the snapshot difference engine (matching, kinds, counts, filters,
// sort order against a plain oracle, warnings, error precedence, damaged rows, overflow) and the
// one-player view.
#include "fm_core/storage/snapshot_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/storage/store_test_util.hpp"

namespace fm_core {
namespace {

using namespace store_test;

// The seed sets each attribute to seed plus index and also picks the club, so seed 1 gives "Club
// 1" and attrs[3] = 4. Two calls with the same names and seed build equal players with one
// identity, since the birth date is 2001-02-03 in both.
Player player(std::string first, std::string last, std::uint8_t seed = 1) {
  return make_player(std::move(first), std::move(last), seed);
}

// Keeps the order of the rows, so a comparison against a list of names checks sorting as well as
// selection.
std::vector<std::string> names_of(const std::vector<DiffRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.first_name + " " + r.last_name);
  return out;
}

// Each test gets a database of its own. Most tests store two snapshots with take() and compare
// them through diff() when the error matters or rows() when success is expected.
class SnapshotDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_snapshot_store(dir_.path() / "snapshots.db");
    ASSERT_TRUE(db.has_value());
    db_ = std::move(*db);
  }

  // The default build and date are the same for every call, so two snapshots taken with them give
  // no warnings; a test that wants a warning must pass its own. The snapshots are manual, which
  // keeps the rules for automatic ones out of these tests.
  std::int64_t take(const std::vector<Player>& players, std::string build = "27.0.1",
                    std::optional<std::string> date = "2027-07-01") {
    auto meta = insert_snapshot(db_.get(), players, "s", date, build, 1, false);
    EXPECT_TRUE(meta.has_value());
    // A function that returns a value cannot use ASSERT, so a failed insert is recorded by the
    // EXPECT and the test goes on with -1 as the id.
    return meta ? meta->id : -1;
  }

  // Compares afresh on each call and hands errors back, which makes it the reference for the
  // DiffCache test further down.
  Result<DiffResult> diff(std::int64_t a, std::int64_t b, DiffQuery q) {
    return diff_snapshots(db_.get(), a, b, q);
  }

  std::vector<DiffRow> rows(std::int64_t a, std::int64_t b, DiffQuery q) {
    auto r = diff(a, b, std::move(q));
    // The streamed text is evaluated only when the check fails, so error() is not touched on a
    // successful result.
    EXPECT_TRUE(r.has_value()) << r.error().code;
    return r ? r->rows : std::vector<DiffRow>{};
  }

  // Members are destroyed in reverse order, so db_ goes before the directory that holds its file.
  // Keep dir_ declared first.
  TempDir dir_;
  SqliteDb db_;
};

// Identity is first name, last name and birth together. Bo Ek is equal on both sides and so
// appears in no count and no row.
TEST_F(SnapshotDiffTest, MatchesIdentitiesIntoFourKinds) {
  Player changed_b = player("Ada", "Li");
  // Seed 1 puts 4 at index 3, so 19 makes exactly one attribute differ, which is the changed_attrs
  // of 1 checked below.
  changed_b.attrs[3] = 19;
  const auto a = take({player("Ada", "Li"), player("Bo", "Ek"), player("Cy", "Oz"),
                       player("Dup", "Du"), player("Dup", "Du"), player("Twin", "Tw"),
                       player("Twin", "Tw")});
  const auto b = take({changed_b, player("Bo", "Ek"), player("Ed", "Ny"), player("Dup", "Du"),
                       player("Tri", "Tr"), player("Tri", "Tr"), player("Tri", "Tr")});

  auto all = diff(a, b, {"changed"});
  ASSERT_TRUE(all.has_value());
  // One changed (Ada), one added (Ed), one removed (Cy) and three ambiguous. The last number
  // counts identities and not rows: Dup, Twin and Tri make 3, although they take up eight stored
  // rows.
  EXPECT_EQ(all->counts, (DiffCounts{1, 1, 1, 3}));
  EXPECT_TRUE(all->warnings.empty());
  ASSERT_EQ(all->rows.size(), 1u);
  EXPECT_EQ(all->rows[0].changed_attrs, 1u);
  EXPECT_EQ(all->rows[0].ca_delta, 0);

  const auto added = rows(a, b, {"added"});
  ASSERT_EQ(added.size(), 1u);
  // Pins the key order and the way absence is written: the missing side and its deltas are null,
  // while team_changed stays false and changed_attrs stays 0 because there is nothing to compare
  // with.
  EXPECT_EQ(diff_row_json(added[0]).dump(),
            R"({"first_name":"Ed","last_name":"Ny","birth":"2001-02-03","team_a":null,)"
            R"("team_b":"Club 1","team_changed":false,"ca_a":null,"ca_b":120,"ca_delta":null,)"
            R"("pa_a":null,"pa_b":150,"pa_delta":null,"value_delta":null,"changed_attrs":0,)"
            R"("count_a":null,"count_b":null})");
  const auto removed = rows(a, b, {"removed"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].ca_a, 120);
  EXPECT_EQ(removed[0].team_a, "Club 1");
  EXPECT_FALSE(removed[0].ca_b || removed[0].team_b || removed[0].count_a);

  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> counts;
  for (const auto& r : rows(a, b, {"ambiguous"})) {
    // With several rows for one identity no single player can be picked, so an ambiguous row
    // carries counts in place of teams and abilities.
    EXPECT_FALSE(r.team_a || r.team_b || r.ca_a || r.ca_b);
    counts.emplace_back(r.first_name, *r.count_a, *r.count_b);
  }
  // Repetition on one side is enough: Dup is 2 against 1. An identity missing from a side has a
  // count of 0, not an absent one, so both counts can be dereferenced above.
  EXPECT_EQ(counts, (decltype(counts){{"Dup", 2, 1}, {"Tri", 0, 3}, {"Twin", 2, 0}}));

  // Counts do not depend on the tab or the filters.
  DiffQuery filtered{"removed", "zzz", "zzz", 99};
  auto other = diff(a, b, filtered);
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->rows.empty());
  EXPECT_EQ(other->counts, all->counts);
}

// Seven pairs go in and five come back. A change of estimated value alone does not count, and
// neither do two players who both have no team.
TEST_F(SnapshotDiffTest, WhatMakesAPlayerChanged) {
  std::vector<Player> a_side, b_side;
  // The second player is copied before change runs, so an edit to one side does not reach the
  // other; a case that needs both sides altered has to alter both.
  auto pair = [&](const std::string& first, auto change) {
    Player pa = player(first, "X"), pb = pa;
    change(pa, pb);
    a_side.push_back(pa);
    b_side.push_back(pb);
  };
  pair("value_only", [](Player&, Player& b) { b.est_value = 9'000'000; });
  pair("personality", [](Player&, Player& b) { b.personality.controversy = 5; });
  pair("ca_unknown", [](Player&, Player& b) { b.ca.reset(); });
  pair("no_teams", [](Player& a, Player& b) { a.club.reset(), b.club.reset(); });
  pair("team_case", [](Player& a, Player& b) { a.club = "leeds", b.club = "Leeds"; });
  pair("team_gone", [](Player&, Player& b) { b.club.reset(); });
  pair("ca_up", [](Player&, Player& b) { b.ca = 131, b.est_value = 3'000'000; });
  // C++ leaves the order of the two takes open, so either may get the smaller id. That is harmless
  // here, because the argument position and not the id decides which snapshot is the earlier side.
  const auto got = rows(take(a_side), take(b_side), {"changed", {}, {}, {}, "first_name"});

  ASSERT_EQ(names_of(got), (std::vector<std::string>{"ca_unknown X", "ca_up X", "personality X",
                                                     "team_case X", "team_gone X"}));
  EXPECT_EQ(got[0].ca_a, 120);
  // A CA known on one side only makes the player changed, but there is no number to subtract, so
  // the delta is absent.
  EXPECT_FALSE(got[0].ca_b || got[0].ca_delta);
  EXPECT_EQ(got[1].ca_delta, 11);
  // The stored value starts at 2,500,000, so 3,000,000 gives 500,000. The value delta is filled in
  // although value alone would not have listed the player.
  EXPECT_EQ(got[1].value_delta, 500'000);
  // Personality values count among the changed attributes, though they are kept outside attrs.
  // Equal abilities give a delta of 0, as opposed to an absent one.
  EXPECT_EQ(got[2].changed_attrs, 1u);
  EXPECT_EQ(got[2].ca_delta, 0);
  EXPECT_EQ(got[2].pa_delta, 0);
  // Team names are compared exactly, so "leeds" to "Leeds" is a change, and so is losing the team.
  EXPECT_TRUE(got[3].team_changed);
  EXPECT_TRUE(got[4].team_changed);
  EXPECT_FALSE(got[2].team_changed);
}

TEST_F(SnapshotDiffTest, FiltersByNameTeamAndCaChange) {
  std::vector<Player> a_side, b_side;
  const std::pair<const char*, int> deltas[] = {{"Minus5", -5}, {"Plus7", 7}, {"Plus4", 4}};
  for (const auto& [name, d] : deltas) {
    Player p = player(name, "Lopez");
    a_side.push_back(p);
    p.ca = static_cast<std::uint8_t>(*p.ca + d);
    // Only the later side says "Nordic", so a match on "nord" shows that the filter looks at
    // team_b too.
    if (d == 7) p.club = "Nordic";
    b_side.push_back(p);
  }
  // This player is changed but has no CA delta, which separates a CA filter that is unset from one
  // that any number passes.
  Player no_ca = player("Nocà", "Ünal");
  a_side.push_back(no_ca);
  no_ca.ca.reset();
  b_side.push_back(no_ca);
  Player newcomer = player("Neo", "Ziegler");
  newcomer.club = "FC Nord";
  b_side.push_back(newcomer);
  const auto a = take(a_side), b = take(b_side);

  struct Case {
    DiffQuery q;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> all_changed{"Minus5 Lopez", "Nocà Ünal", "Plus4 Lopez",
                                             "Plus7 Lopez"};
  // The fourth field is a minimum size of the CA change, whatever its sign: 5 keeps -5 and +7 and
  // drops +4. Even -1 drops Nocà, who has no delta. On the added tab the same filter is ignored,
  // as no such row has a delta. Blank text filters nothing, and the team filter is trimmed.
  const Case cases[] = {
      {{"changed", " \t "}, all_changed},
      {{"changed", "NOCÀ"}, {"Nocà Ünal"}},
      {{"changed", "cà ün"}, {"Nocà Ünal"}},  // across the blank
      {{"changed", "Ünal Nocà"}, {}},         // last name first matches nothing
      {{"changed", {}, "CLUB 1"}, all_changed},
      {{"changed", {}, "nord"}, {"Plus7 Lopez"}},  // team_b when team_a does not match
      {{"changed", {}, {}, 5}, {"Minus5 Lopez", "Plus7 Lopez"}},
      {{"changed", {}, {}, -1}, {"Minus5 Lopez", "Plus4 Lopez", "Plus7 Lopez"}},
      {{"added", {}, {}, 5}, {"Neo Ziegler"}},
      {{"added", {}, " nord "}, {"Neo Ziegler"}},
      {{"removed", {}, "nord"}, {}},
  };
  for (const auto& c : cases) {
    auto q = c.q;
    q.sort = "first_name";
    EXPECT_EQ(names_of(rows(a, b, q)), c.expected)
        << c.q.tab << " text=" << c.q.text.value_or("-") << " team=" << c.q.team.value_or("-");
  }
}

TEST_F(SnapshotDiffTest, SortOrderMatchesThePlainComparisonOracle) {
  std::vector<Player> a_side, b_side;
  // Letters in both cases, so that a sort by name has to settle "a" against "A" as well as
  // different letters.
  const char* lasts[] = {"b", "A", "c", "a", "B"};
  for (int i = 0; i < 30; ++i) {
    Player p = player("P" + std::to_string(i % 7), lasts[i % 5], static_cast<std::uint8_t>(i));
    // First and last names repeat together only after 35 players, so these 30 identities are
    // unique; the birth text differs for each of them too.
    p.birth = "2000-01-" + std::to_string(10 + i);
    if (i % 4 == 0) p.club.reset();
    a_side.push_back(p);
    // The first attribute equals i, at most 29, so 99 makes every player changed and all 30 rows
    // reach the sort.
    p.attrs[0] = 99;
    // Every third CA is absent and the others share the five values 100 to 104, which leaves many
    // ties for the later sort keys to settle.
    if (i % 3 == 0) p.ca.reset(); else p.ca = static_cast<std::uint8_t>(100 + i % 5);
    p.club = i % 2 ? std::optional<std::string>("Team " + std::to_string(i % 3)) : std::nullopt;
    b_side.push_back(p);
  }
  const auto a = take(a_side), b = take(b_side);
  // The last two names are not sort keys; they check that unknown and empty ones still give the
  // order compare_diff_rows defines.
  for (const char* sort : {"ca_b", "ca_delta", "team_b", "first_name", "birth", "changed_attrs",
                           "last_name", "", "nonsense"}) {
    for (bool desc : {false, true}) {
      auto got = rows(a, b, {"changed", {}, {}, {}, sort, desc});
      // Reversing before a stable sort also shows that the order is total: two rows the comparison
      // left tied would stay reversed here and differ from got.
      auto oracle = got;
      std::reverse(oracle.begin(), oracle.end());  // start from another order
      std::stable_sort(oracle.begin(), oracle.end(), [&](const DiffRow& x, const DiffRow& y) {
        return compare_diff_rows(sort, desc, x, y);
      });
      EXPECT_EQ(got, oracle) << sort << (desc ? " desc" : "");
    }
  }
  // ca_b descending: highest first, absent last, ties by last name, first name, birth.
  const auto got = rows(a, b, {"changed", {}, {}, {}, "ca_b", true});
  ASSERT_EQ(got.size(), 30u);
  EXPECT_EQ(got.front().ca_b, 104);
  EXPECT_FALSE(got.back().ca_b.has_value());
  for (std::size_t i = 1; i < got.size(); ++i) {
    const auto &x = got[i - 1], &y = got[i];
    // Two absent values compare equal, so the ten rows without a CA are checked as well. Ties run
    // upwards even though the main key runs downwards.
    if (x.ca_b == y.ca_b) {
      EXPECT_LT(std::tie(x.last_name, x.first_name, x.birth),
                std::tie(y.last_name, y.first_name, y.birth));
    }
  }
}

TEST_F(SnapshotDiffTest, WarningsAndErrorPrecedence) {
  const auto a = take({player("A", "A")}, "27.0.1", "2027-08-01");
  const auto b = take({player("A", "A")}, "27.0.2", "2027-07-31");
  const auto no_date = take({player("A", "A")}, "27.0.1", std::nullopt);
  auto warned = diff(a, b, {"changed"});
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(warned->warnings, (std::vector<std::string>{"build_mismatch", "date_backwards"}));
  // A missing date on one side gives no date warning, and the builds are equal.
  EXPECT_TRUE(diff(a, no_date, {"changed"})->warnings.empty());

  StderrCapture capture;
  // Each case breaks two rules or sits on an edge: equal ids are refused before the lookup, a
  // missing snapshot is reported before a bad tab, and tab names are case-sensitive. The capture
  // starts first because the calls run while this array is built.
  const std::pair<Result<DiffResult>, std::string> cases[] = {
      {diff(99, 99, {"changed"}), "same_snapshot"},
      {diff(99, a, {"bogus"}), "not_found"},
      {diff(a, 99, {"bogus"}), "not_found"},
      {diff(a, b, {"Changed"}), "invalid_tab"},
  };
  for (const auto& [result, code] : cases) {
    ASSERT_FALSE(result.has_value()) << code;
    EXPECT_EQ(result.error().code, code);
  }
  EXPECT_EQ(capture.take(), "");
}

TEST_F(SnapshotDiffTest, DamagedRowsAreReportedNotCrashed) {
  // B exists only in the first snapshot, so the damage sits in a row with no partner; it must
  // still be found, even when only the changed tab is asked for.
  const auto a = take({player("A", "A"), player("B", "B")});
  const auto b = take({player("A", "A")});
  struct Case {
    const char* damage;
    const char* code;
    bool logged;
  };
  // A record of wrong length or version is a layout mismatch and is not logged. A column holding
  // the wrong type is a storage failure and writes a line to stderr.
  const Case cases[] = {
      {"UPDATE snap_player SET attrs=substr(attrs, 1, 62) WHERE first_name='B'", "layout_mismatch",
       false},
      {"UPDATE snap_player SET attrs=CAST(X'02' || substr(attrs, 2) AS BLOB) WHERE "
       "first_name='B'",
       "layout_mismatch", false},
      {"UPDATE snap_player SET attrs=X'' WHERE first_name='B'", "layout_mismatch", false},
      {"UPDATE snap_player SET ca='high' WHERE first_name='B'", "storage_failed", true},
      {"UPDATE snap_player SET last_name=X'42' WHERE first_name='B'", "storage_failed", true},
  };
  for (const auto& c : cases) {
    raw_exec(db_.get(), "SAVEPOINT damage");
    raw_exec(db_.get(), c.damage);
    StderrCapture capture;
    auto result = diff(a, b, {"changed"});
    const std::string err = capture.take();
    // ROLLBACK TO undoes the damage but leaves the savepoint open, so RELEASE has to close it
    // before the next case opens its own.
    raw_exec(db_.get(), "ROLLBACK TO damage; RELEASE damage");
    ASSERT_FALSE(result.has_value()) << c.damage;
    EXPECT_EQ(result.error().code, c.code) << c.damage;
    EXPECT_EQ(err.starts_with("vo-veve: snapshot diff storage error: "), c.logged) << err;
  }
}

TEST_F(SnapshotDiffTest, ExtremeStoredValuesNeverOverflow) {
  const auto a = take({player("A", "A"), player("B", "B")});
  const auto b = take({player("A", "A"), player("B", "B")});
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  raw_exec(db_.get(), "UPDATE snap_player SET est_value=-9223372036854775808, "
                      "ca=9223372036854775807 WHERE snapshot_id=" + sa);
  raw_exec(db_.get(), "UPDATE snap_player SET est_value=9223372036854775807, "
                      "ca=-9223372036854775808 WHERE snapshot_id=" + sb);
  // The CA delta is the lowest 64-bit number, whose magnitude does not fit the type; the largest
  // possible filter must still let it through.
  const auto got = rows(a, b, {"changed", {}, {}, std::numeric_limits<std::int64_t>::max()});
  ASSERT_EQ(got.size(), 2u);
  // The true difference is about twice the range, so it stops at the limit instead of wrapping to
  // a small number.
  EXPECT_EQ(got[0].value_delta, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(got[0].ca_delta, std::numeric_limits<std::int64_t>::min());
  const auto reversed = rows(b, a, {"changed", {}, {}, {}, "value_delta"});
  EXPECT_EQ(reversed[0].value_delta, std::numeric_limits<std::int64_t>::min());
}

TEST_F(SnapshotDiffTest, OnePlayerSideBySide) {
  Player ada = player("Ada", "Li", 3);
  ada.hidden.left_foot = 18;
  ada.personality.controversy = 7;
  Player ada_b = ada;
  ada_b.attrs[4] = 0;
  ada_b.club.reset();
  const auto a = take({ada, player("Two", "T"), player("Two", "T")});
  const auto b = take({ada_b});
  const auto empty_b = take({player("Other", "O")});
  // The identity must match letter for letter: "ada" is not found further down.
  const Identity id{"Ada", "Li", "2001-02-03"};

  auto got = diff_player(db_.get(), a, b, id);
  ASSERT_TRUE(got.has_value()) << got.error().code;
  ASSERT_EQ(got->attrs.size(), 62u);
  // Seed 3 gives 7 at index 4. The 0 on the other side is a stored value and not an absent one.
  // Index 47 is where the values kept outside attrs begin.
  EXPECT_EQ(got->attrs[4], (AttrPair{"long_shots", 3 + 4, 0}));
  EXPECT_EQ(got->attrs[47], (AttrPair{"left_foot", 18, 18}));
  EXPECT_EQ(got->attrs[61], (AttrPair{"controversy", 7, 7}));
  const std::string json = player_diff_json(*got).dump();
  EXPECT_TRUE(json.ends_with(R"("ca_a":120,"ca_b":120,"pa_a":150,"pa_b":150,"team_a":"Club 3",)"
                             R"("team_b":null})"))
      << json;

  // A player missing from one snapshot is still an answer, with that side absent throughout; it is
  // an error only when neither side has the player.
  auto one_side = diff_player(db_.get(), a, empty_b, id);
  ASSERT_TRUE(one_side.has_value());
  EXPECT_TRUE(std::all_of(one_side->attrs.begin(), one_side->attrs.end(),
                          [](const AttrPair& p) { return p.a && !p.b; }));
  EXPECT_FALSE(one_side->ca_b || one_side->pa_b || one_side->team_b);

  // Comparing a snapshot with itself is allowed here, while diff_snapshots answers same_snapshot.
  auto itself = diff_player(db_.get(), a, a, id);
  ASSERT_TRUE(itself.has_value());
  for (const auto& p : itself->attrs) EXPECT_EQ(p.a, p.b);

  // The repeated identity is refused whichever side holds it, even though the other snapshot has
  // no such player at all.
  const std::pair<Result<PlayerDiff>, std::string> errors[] = {
      {diff_player(db_.get(), a, b, {"Two", "T", "2001-02-03"}), "ambiguous_identity"},
      {diff_player(db_.get(), b, a, {"Two", "T", "2001-02-03"}), "ambiguous_identity"},
      {diff_player(db_.get(), a, b, {"ada", "Li", "2001-02-03"}), "not_found"},
      {diff_player(db_.get(), a, 999, id), "not_found"},
  };
  for (const auto& [result, code] : errors) {
    ASSERT_FALSE(result.has_value()) << code;
    EXPECT_EQ(result.error().code, code);
  }

  raw_exec(db_.get(), "UPDATE snap_player SET attrs=substr(attrs, 1, 62) WHERE snapshot_id=" +
                          std::to_string(b));
  StderrCapture capture;
  auto bad = diff_player(db_.get(), a, b, id);
  EXPECT_EQ(capture.take(), "");
  ASSERT_FALSE(bad.has_value());
  // The same short record gives layout_mismatch in the whole comparison but storage_failed here,
  // in both cases without a log line.
  EXPECT_EQ(bad.error().code, "storage_failed");
}

}  // namespace
}  // namespace fm_core

namespace fm_core {
namespace {

// The kept comparison: later pages of the same query are the very same result; another tab,
// sort or filter of the same two snapshots gives what a fresh comparison gives; a comparison
// in another database file with the same ids is not taken for the kept one.
TEST_F(SnapshotDiffTest, KeptComparisonServesLaterPagesAndOnlyItsOwnSnapshots) {
  Player grown = player("Ada", "Li");
  grown.ca = 150;
  const auto a = take({player("Ada", "Li"), player("Bo", "Ek"), player("Cy", "Oz")});
  const auto b = take({grown, player("Bo", "Ek"), player("Di", "Ux")});

  DiffCache cache;
  DiffQuery first_page{"changed"};
  first_page.limit = 1;
  auto kept = cache.diff(db_.get(), a, b, first_page);
  ASSERT_TRUE(kept.has_value()) << kept.error().code;
  DiffQuery next_page = first_page;
  next_page.offset = 1;
  auto again = cache.diff(db_.get(), a, b, next_page);
  ASSERT_TRUE(again.has_value());
  // The same object comes back, so the page offset is no part of what tells one result from
  // another. Holding kept keeps its address from being reused by a new result.
  EXPECT_EQ(again->get(), kept->get());

  // Changing tab and sort between calls makes the cache derive other results from the same two
  // snapshots, each checked against a fresh comparison.
  std::vector<DiffQuery> queries = {DiffQuery{"added"}, DiffQuery{"removed"}, DiffQuery{"changed"}};
  queries[2].sort = "ca_delta";
  queries[2].desc = true;
  for (const DiffQuery& q : queries) {
    auto through_cache = cache.diff(db_.get(), a, b, q);
    auto fresh = diff(a, b, q);
    ASSERT_TRUE(through_cache.has_value() && fresh.has_value()) << q.tab;
    EXPECT_EQ((*through_cache)->rows, fresh->rows) << q.tab;
    EXPECT_EQ((*through_cache)->counts, fresh->counts) << q.tab;
  }
  // Errors must come out as without a cache, even while a valid comparison is kept.
  EXPECT_EQ(cache.diff(db_.get(), a, b, DiffQuery{"bogus"}).error().code, "invalid_tab");
  EXPECT_EQ(cache.diff(db_.get(), a, a, first_page).error().code, "same_snapshot");

  // Another file whose snapshots have the same ids and stored rows, but other players.
  TempDir other_dir;
  auto other = open_snapshot_store(other_dir.path() / "snapshots.db");
  ASSERT_TRUE(other.has_value());
  const std::vector<Player> other_a = {player("Ed", "Yu"), player("Bo", "Ek"), player("Cy", "Oz")};
  const std::vector<Player> other_b = {player("Ed", "Yu"), player("Bo", "Ek"), player("Fa", "Zo")};
  // The test means something only if both files use the same ids, so that is asserted and not
  // assumed.
  ASSERT_EQ(insert_snapshot(other->get(), other_a, "s", "2027-07-01", "27.0.1", 1, false)->id, a);
  ASSERT_EQ(insert_snapshot(other->get(), other_b, "s", "2027-07-01", "27.0.1", 1, false)->id, b);
  // Asks the first file again so that its comparison is the kept one when the other file is
  // queried with equal ids.
  EXPECT_EQ(names_of((*cache.diff(db_.get(), a, b, DiffQuery{"added"}))->rows),
            std::vector<std::string>{"Di Ux"});
  auto elsewhere = cache.diff(other->get(), a, b, DiffQuery{"added"});
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(names_of((*elsewhere)->rows), std::vector<std::string>{"Fa Zo"});
}

}  // namespace
}  // namespace fm_core
