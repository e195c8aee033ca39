// The analysis commands end to end: build/tallowick-host attached to build/fm.exe (a generated
// world, game date 2026-09-01). Each command's answer shape and key order, its order and limits
// over a real list, its errors, and what changes when the game is gone after connect.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "support/e2e_process.hpp"

namespace {

using nlohmann::json;
using test_support::Host;
using test_support::key_order;
using test_support::Simulator;
using test_support::TempFolder;
using Keys = std::vector<std::string>;

// The keys of the object at `pointer` in the answer `body`, in the order they were written.
Keys keys_at(const std::string& body, const std::string& pointer) {
  // ordered_json keeps the keys as written, while plain json sorts them by name and would hide a
  // change of order. A pointer such as "/rows/0" that does not exist makes at() throw, which fails
  // the test.
  const auto doc = nlohmann::ordered_json::parse(body);
  Keys out;
  for (const auto& item : doc.at(nlohmann::ordered_json::json_pointer(pointer)).items())
    out.push_back(item.key());
  return out;
}

// Gives each test its own simulator and host, so stopping the game or taking a snapshot in one
// test cannot affect another. The host starts unconnected: a test has to invoke "connect" before
// all_rows or any command that needs players.
class AnalysisE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixed arguments keep the generated world the same from run to run. A failed ASSERT in SetUp
    // makes GoogleTest skip the test body, so the tests can use sim_ and host_ without checking
    // them.
    auto sim = Simulator::start(work_.path(), {"--generate", "600", "--seed", "11"});
    ASSERT_TRUE(sim) << sim.error().text();
    sim_ = std::move(*sim);
    auto host = Host::start(work_.path() / "home");
    ASSERT_TRUE(host) << host.error().text();
    host_ = std::move(*host);
  }
  json all_rows() {
    // The limit is far above the 600 passed to the simulator, so one page holds the whole list.
    auto page = host_->invoke("search", {{"q", {{"limit", 100000}}}});
    EXPECT_TRUE(page.ok()) << page.body;
    return page.value["rows"];
  }

  // Members are destroyed in reverse order: the host goes first, then the simulator, and the
  // folder both were started in last.
  TempFolder work_{"analysis"};
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<Host> host_;
};

TEST_F(AnalysisE2e, ProjectionAndFairPrice) {
  // Player 1 does not exist, as the "not_found" further down shows, yet the answer here is
  // "not_connected": the connection is checked before the id.
  EXPECT_EQ(host_->invoke("projection", {{"playerId", 1}, {"years", 1}}).value, "not_connected");
  ASSERT_TRUE(host_->invoke("connect").ok());
  json target;
  // These fields are not numbers in every row, so the first row that has them all is taken. The ca
  // limit below reads pa as an integer and needs it to be above zero.
  for (const auto& row : all_rows())
    if (row["ca"].is_number() && row["pa"].is_number() && row["pa"].get<int>() > 0 &&
        row["wage"].is_number()) {
      target = row;
      break;
    }
  ASSERT_FALSE(target.is_null());
  // The addr of a search row is what the other commands take as playerId.
  const json id = target["addr"];

  auto projected = host_->invoke("projection", {{"playerId", id}, {"years", 5}});
  ASSERT_TRUE(projected.ok()) << projected.body;
  EXPECT_EQ(key_order(projected.body),
            (Keys{"age_estimated", "factors", "attr_order", "current", "scenarios"}));
  EXPECT_EQ(projected.value["age_estimated"], false);
  EXPECT_EQ(keys_at(projected.body, "/factors"),
            (Keys{"growth", "decline", "professionalism", "determination", "ambition",
                  "injury_proneness", "natural_fitness"}));
  EXPECT_EQ(projected.value["attr_order"].size(), 47u);
  // The projection starts from the same attribute values that the search reports, in the same
  // order.
  EXPECT_EQ(projected.value["current"], target["attrs"]);
  for (const char* scenario : {"optimistic", "realistic", "pessimistic"}) {
    const json& years = projected.value["scenarios"][scenario];
    ASSERT_EQ(years.size(), 5u) << scenario;
    EXPECT_EQ(keys_at(projected.body, std::string("/scenarios/") + scenario + "/0"),
              (Keys{"year", "age", "ca", "groups", "attrs"}));
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(years[y]["year"], y + 1);
      // Growth stops at the player's potential: even the optimistic scenario may not lift ca above
      // pa.
      EXPECT_LE(years[y]["ca"].get<int>(), target["pa"].get<int>());
      EXPECT_EQ(years[y]["attrs"].size(), 47u);
    }
  }
  // The nearest values outside the range: 1 and 5 are both accepted in this test.
  for (int years : {0, 6})
    EXPECT_EQ(host_->invoke("projection", {{"playerId", id}, {"years", years}}).value,
              "invalid_years");
  // Both arguments are wrong here and "not_found" wins, so the player is looked up before the
  // years are checked.
  EXPECT_EQ(host_->invoke("projection", {{"playerId", 1}, {"years", 9}}).value, "not_found");

  auto price = host_->invoke("fair_price", {{"playerId", id}});
  ASSERT_TRUE(price.ok()) << price.body;
  EXPECT_EQ(key_order(price.body), (Keys{"fair_wage", "pool_size", "delta_pct", "label", "wage_min",
                                         "wage_q1", "wage_median", "wage_q3", "wage_max"}));
  const std::string label = price.value["label"];
  EXPECT_TRUE(label == "overpaid" || label == "underpaid" || label == "fair" ||
              label == "insufficient_data")
      << label;
  // The fair wage is null exactly when there is too little data, so a caller can rely on either
  // field to detect that case.
  EXPECT_EQ(price.value["fair_wage"].is_null(), label == "insufficient_data");
  EXPECT_EQ(host_->invoke("fair_price", {{"playerId", 1}}).value, "player_not_found");

  // The game is gone: the projection counts from 2027, the valuation cannot read the date.
  sim_->stop();
  // Still answered from the players read at connect, with the age now marked as estimated.
  projected = host_->invoke("projection", {{"playerId", id}, {"years", 1}});
  ASSERT_TRUE(projected.ok()) << projected.body;
  EXPECT_EQ(projected.value["age_estimated"], true);
  EXPECT_EQ(host_->invoke("fair_price", {{"playerId", id}}).value, "not_connected");
  // An unknown id gives "not_connected" as well, where the same call gave "player_not_found" while
  // the game ran: the game is checked before the id.
  EXPECT_EQ(host_->invoke("fair_price", {{"playerId", 1}}).value, "not_connected");
}

TEST_F(AnalysisE2e, SquadGapRadarAndSimilarPlayers) {
  EXPECT_EQ(host_->invoke("radar").value, "not_connected");
  ASSERT_TRUE(host_->invoke("connect").ok());
  const json rows = all_rows();

  // Squad gap of the club with the most players.
  std::map<std::string, int> sizes;
  // Rows without a club have no string here and are left out of the count.
  for (const auto& row : rows)
    if (row["club"].is_string()) ++sizes[row["club"]];
  std::string team;
  // The empty check comes first, so sizes[team] never adds an entry for an empty name. The
  // comparison is strict and the map is sorted, so of two clubs with 25 players each the
  // alphabetically first one stays.
  for (const auto& [club, n] : sizes)
    if (team.empty() || n > sizes[team]) team = club;
  // Zero years is valid for this command, unlike for the projection, and means the squad as it is
  // now.
  for (int years : {0, 3}) {
    auto gap = host_->invoke("squad_gap", {{"team", team}, {"years", years}});
    ASSERT_TRUE(gap.ok()) << gap.body;
    EXPECT_EQ(key_order(gap.body), (Keys{"team", "years", "first11", "groups"}));
    EXPECT_EQ(gap.value["team"], team);
    EXPECT_EQ(gap.value["years"], years);
    ASSERT_EQ(gap.value["groups"].size(), 5u);
    EXPECT_EQ(keys_at(gap.body, "/groups/0"),
              (Keys{"group", "count", "avg_age", "top", "warnings"}));
    for (const auto& group : gap.value["groups"]) {
      const json& top = group["top"];
      // A group may list fewer than two players, and then there is no order to check.
      if (top.size() == 2) {
        EXPECT_GE(top[0]["ca"].get<int>(), top[1]["ca"].get<int>());
      }
    }
  }
  EXPECT_EQ(host_->invoke("squad_gap", {{"team", "No Such Club"}, {"years", 0}}).value,
            "not_found");
  EXPECT_EQ(host_->invoke("squad_gap", {{"team", team}, {"years", 6}}).value, "invalid_years");

  // Radar: sorted by pa, then ca (both descending), then addr; the limit keeps the total.
  auto radar = host_->invoke("radar", {{"filter", {{"limit", 3}}}});
  ASSERT_TRUE(radar.ok()) << radar.body;
  EXPECT_EQ(key_order(radar.body), (Keys{"total", "rows"}));
  auto full = host_->invoke("radar");
  ASSERT_TRUE(full.ok());
  // The total counts all matches before the limit is applied, so it equals the total of the
  // unlimited call.
  EXPECT_EQ(radar.value["total"], full.value["total"]);
  EXPECT_LE(radar.value["rows"].size(), 3u);
  const json& radar_rows = full.value["rows"];
  for (std::size_t i = 0; i < radar_rows.size(); ++i) {
    const json& r = radar_rows[i];
    // Rules for a row without any filter: pa of at least 150, at least 20 points of room to grow,
    // and age 21 or less. With pa 150, ca may be 130 at most.
    EXPECT_GE(r["pa"].get<int>(), 150);
    EXPECT_GE(r["pa"].get<int>(), r["ca"].get<int>() + 20);
    EXPECT_LE(r["age"].get<int>(), 21);
    if (i > 0) {
      const json& q = radar_rows[i - 1];
      // Negating pa and ca turns the tuple's ascending order into a descending one, while addr
      // stays ascending. A player with pa 160, ca 120 comes before one with pa 160, ca 110, since
      // -120 is less than -110. The strict comparison also fails if a player appears twice.
      EXPECT_TRUE(
          std::tuple(-q["pa"].get<int>(), -q["ca"].get<int>(), q["addr"].get<std::uint64_t>()) <
          std::tuple(-r["pa"].get<int>(), -r["ca"].get<int>(), r["addr"].get<std::uint64_t>()));
    }
  }
  if (!radar_rows.empty()) {
    EXPECT_EQ(keys_at(full.body, "/rows/0"), (Keys{"addr", "uid", "name", "club", "nation", "age",
                                                   "positions", "ca", "pa", "origin"}));
  }
  // Since a snapshot of the whole list: nobody is new.
  auto taken = host_->invoke("snapshot_take", {{"name", "all"}});
  ASSERT_TRUE(taken.ok()) << taken.body;
  auto since = host_->invoke("radar", {{"filter", {{"since_snapshot", taken.value["id"]}}}});
  ASSERT_TRUE(since.ok()) << since.body;
  // Compares the raw text, so an empty result must still carry both keys, with rows as an empty
  // array and not null.
  EXPECT_EQ(since.body, R"({"total":0,"rows":[]})");
  EXPECT_EQ(host_->invoke("radar", {{"filter", {{"since_snapshot", 999}}}}).value, "not_found");

  // Similar players of a player with positions.
  json target;
  // Only rows with a full array of 15 position values are used, so the search has positions to
  // compare.
  for (const auto& row : rows)
    if (row["positions"].size() == 15 && row["ca"].is_number()) {
      target = row;
      break;
    }
  ASSERT_FALSE(target.is_null());
  auto similar = host_->invoke("similar_players", {{"addr", target["addr"]}});
  ASSERT_TRUE(similar.ok()) << similar.body;
  EXPECT_EQ(key_order(similar.body), (Keys{"target", "rows"}));
  EXPECT_EQ(keys_at(similar.body, "/target"), (Keys{"addr", "name", "position"}));
  const json& similar_rows = similar.value["rows"];
  EXPECT_LE(similar_rows.size(), 50u);
  ASSERT_FALSE(similar_rows.empty());
  EXPECT_EQ(keys_at(similar.body, "/rows/0"),
            (Keys{"addr", "uid", "name", "club", "age", "positions", "ca", "pa", "est_value",
                  "wage", "similarity", "cheaper"}));
  // Neighbours may have equal similarity; only a rise from one row to the next is an error.
  for (std::size_t i = 1; i < similar_rows.size(); ++i)
    EXPECT_GE(similar_rows[i - 1]["similarity"].get<double>(),
              similar_rows[i]["similarity"].get<double>());
  auto cheaper = host_->invoke("similar_players",
                               {{"addr", target["addr"]}, {"filter", {{"cheaper_only", true}}}});
  ASSERT_TRUE(cheaper.ok());
  // The filter and the flag in each row must agree. An empty list passes too, since the target may
  // have no cheaper match.
  for (const auto& row : cheaper.value["rows"]) EXPECT_EQ(row["cheaper"], true);
}

}  // namespace
