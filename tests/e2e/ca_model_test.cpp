// ca_model_info end to end: build/tallowick-host attached to build/fm.exe. The model is fitted on
// the loaded list, refitted after refresh_players changed a player and after connect loaded
// another world, reported as not ready on a list too small to fit, and the command answers the
// attach failure when the game is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/e2e_process.hpp"

namespace {

using nlohmann::json;
using test_support::Host;
using test_support::key_order;
using test_support::Simulator;
using test_support::TempFolder;

TEST(CaModelE2e, FittedOnTheLoadedListAndRefittedAfterEveryReplacement) {
  TempFolder work("ca_model");
  auto sim = Simulator::start(work.path(), {"--generate", "400"});
  ASSERT_TRUE(sim) << sim.error().text();
  auto host = Host::start(work.path() / "home");
  ASSERT_TRUE(host) << host.error().text();

  auto connected = (*host)->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  auto info = (*host)->invoke("ca_model_info");
  ASSERT_TRUE(info.ok()) << info.body;
  EXPECT_EQ(key_order(info.body), (std::vector<std::string>{"ready", "groups", "pooled_rmse"}));
  EXPECT_EQ(info.value["ready"], true);
  EXPECT_GT(info.value["pooled_rmse"].get<double>(), 0.0);
  const std::vector<std::string> order{"GK", "DEF", "MID", "AM", "ST"};
  std::size_t next = 0;
  if (!info.value["groups"].empty()) {
    EXPECT_NE(info.body.find(R"("groups":[{"name":")"), std::string::npos) << info.body;
    EXPECT_NE(info.body.find(R"(","samples":)"), std::string::npos) << info.body;
  }
  for (const auto& group : info.value["groups"]) {
    while (next < order.size() && order[next] != group["name"]) ++next;
    ASSERT_LT(next, order.size()) << info.body;  // known names, in group order
    EXPECT_GE(group["samples"].get<int>(), 100);
  }
  EXPECT_EQ((*host)->invoke("ca_model_info").body, info.body);  // the kept model

  // One player's ca changes in the game; refresh_players drops the model, the next is refitted.
  auto page = (*host)->invoke("search", {{"q", {{"min_ca", 1}, {"limit", 1}}}});
  ASSERT_TRUE(page.ok() && page.value["rows"].size() == 1) << page.body;
  const json row = page.value["rows"][0];
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "write %llx c7",
                static_cast<unsigned long long>(row["addr"].get<std::uint64_t>() + 612));
  ASSERT_EQ((*sim)->ask(cmd), "ok 1");
  const json id = {row["first_name"], row["last_name"], row["birth"]};
  ASSERT_TRUE((*host)->invoke("refresh_players", {{"identities", {id}}}).ok());
  auto refitted = (*host)->invoke("ca_model_info");
  ASSERT_TRUE(refitted.ok()) << refitted.body;
  EXPECT_NE(refitted.value["pooled_rmse"], info.value["pooled_rmse"]);

  // The game is gone: the attach failure is the answer.
  (*sim)->stop();
  EXPECT_EQ((*host)->invoke("ca_model_info").value, "not_connected");

  // Another world too small for a model: connect drops the old one, the answer says not ready.
  auto small = Simulator::start(work.path(), {"--generate", "60", "--seed", "3"});
  ASSERT_TRUE(small) << small.error().text();
  ASSERT_TRUE((*host)->invoke("connect").ok());
  info = (*host)->invoke("ca_model_info");
  ASSERT_TRUE(info.ok()) << info.body;
  EXPECT_EQ(info.body, R"({"ready":false,"groups":[],"pooled_rmse":0})");
}

}  // namespace
