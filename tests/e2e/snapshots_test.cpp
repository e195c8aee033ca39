// snapshots_test.cpp — the snapshot commands end to end through build/tallowick-host with one
// build/fm.exe for the whole suite: manual snapshots (take, list, rename, delete, the names and
// their checks), the automatic-snapshot switch, one automatic snapshot per in-game date after
// connect and refresh_players, and the limit of 50 with the eviction of the oldest automatic one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_process.hpp"

namespace {

using nlohmann::json;
using test_support::Host;
using test_support::key_order;
using test_support::Simulator;
using test_support::TempFolder;

constexpr const char* kSupportedBuild = "27.0.1+2494687";

// All tests share one simulator process, but GoogleTest builds a new fixture object for each test,
// so every test gets its own home folder and its own host. Snapshots and the switch therefore
// start fresh each time, while the simulated date carries over until SetUp resets it.
class SnapshotsE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempFolder("snapshots");
    auto sim = Simulator::start(work_->path(), {"--generate", "300"});
    // A failed start returns here with sim_ still null, which is why SetUp checks the pointer
    // before using it.
    ASSERT_TRUE(sim.has_value()) << sim.error().text();
    // Ownership passes to the raw static pointer; TearDownTestSuite deletes it.
    sim_ = sim->release();
  }
  static void TearDownTestSuite() {
    // The simulator goes before the folder it was started in.
    delete sim_;
    sim_ = nullptr;
    delete work_;
    work_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(sim_, nullptr);
    // The date lives in the shared simulator and the limit test leaves it at "none", so it is set
    // again here to keep the tests independent of their order.
    ASSERT_EQ(sim_->ask("date 2026-09-01"), "ok 2026-09-01");
    auto host = Host::start(home_.path());
    ASSERT_TRUE(host.has_value()) << host.error().text();
    host_ = std::move(*host);
  }

  // Keeps list order and duplicates, so the result can be counted with std::count.
  json names_of(const json& list) {
    json names = json::array();
    for (const auto& meta : list) names.push_back(meta["name"]);
    return names;
  }
  json list() {
    auto reply = host_->invoke("snapshot_list");
    // An ASSERT macro cannot be used here, because it returns void from a function that returns
    // json.
    EXPECT_TRUE(reply.ok()) << reply.body;
    return reply.value;
  }

  static TempFolder* work_;
  static Simulator* sim_;
  // Declared before host_ and so destroyed after it: the host is gone before its folder is.
  TempFolder home_{"snapshots_home"};
  std::unique_ptr<Host> host_;
};

TempFolder* SnapshotsE2e::work_ = nullptr;
Simulator* SnapshotsE2e::sim_ = nullptr;

TEST_F(SnapshotsE2e, ManualSnapshotsAndTheSwitch) {
  EXPECT_EQ(host_->invoke("snapshot_setting_get").body, R"({"auto_on_connect":false})");
  // Nothing has been connected yet, so there are no players to store and the refusal must leave
  // the list empty.
  EXPECT_EQ(host_->invoke("snapshot_take").value, "no_players");
  EXPECT_EQ(host_->invoke("snapshot_list").body, "[]");

  auto connected = host_->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  const int count = connected.value["count"];

  auto taken = host_->invoke("snapshot_take", {{"name", "  Hafta 1\t"}});
  ASSERT_TRUE(taken.ok()) << taken.body;
  // Key order is read from the raw body because nlohmann::json sorts object keys when it parses,
  // which would hide a changed order.
  EXPECT_EQ(key_order(taken.body), (std::vector<std::string>{"id", "name", "taken_at", "game_date",
                                                             "build", "players", "auto"}));
  EXPECT_EQ(taken.value["name"], "Hafta 1");
  EXPECT_EQ(taken.value["game_date"], "2026-09-01");
  EXPECT_EQ(taken.value["build"], kSupportedBuild);
  EXPECT_EQ(taken.value["players"], count);
  EXPECT_EQ(taken.value["auto"], false);
  const std::int64_t first_id = taken.value["id"];

  // A missing name and a null name both fall back to one built from the game date. The second
  // round gets the same name as the first, so names need not be unique.
  for (const json& args : {json::object(), json{{"name", nullptr}}}) {
    auto named = host_->invoke("snapshot_take", args);
    EXPECT_EQ(named.value["name"], "Görüntü 2026-09-01") << args;
  }
  // The first is empty once trimmed, the second is one character over the limit; exactly 80 is
  // accepted below.
  for (const std::string& bad : {std::string(" \t "), std::string(81, 'x')})
    EXPECT_EQ(host_->invoke("snapshot_take", {{"name", bad}}).value, "invalid_name");
  EXPECT_TRUE(host_->invoke("snapshot_take", {{"name", std::string(80, 'x')}}).ok());

  json all = list();
  // One named, two default-named and one of 80 characters make 4; the refused calls stored
  // nothing.
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 1; i < all.size(); ++i) {  // newest first, then the larger id
    // Equal times are allowed, since snapshots taken in quick succession may share one; the ids
    // must still fall strictly.
    EXPECT_GE(all[i - 1]["taken_at"], all[i]["taken_at"]);
    EXPECT_GT(all[i - 1]["id"], all[i]["id"]);
  }
  EXPECT_EQ(all.back()["id"], first_id);

  auto renamed = host_->invoke("snapshot_rename", {{"id", first_id}, {"name", " Yeni ad "}});
  ASSERT_TRUE(renamed.ok()) << renamed.body;
  EXPECT_EQ(renamed.value["name"], "Yeni ad");
  EXPECT_EQ(renamed.value["players"], count);
  EXPECT_EQ(host_->invoke("snapshot_rename", {{"id", 99999}, {"name", "x"}}).value, "not_found");
  EXPECT_EQ(host_->invoke("snapshot_rename", {{"id", first_id}, {"name", ""}}).value,
            "invalid_name");
  // An id of the wrong type fails as a bad request with status 400, unlike an unknown id, which
  // gets an error code.
  EXPECT_EQ(host_->invoke("snapshot_rename", {{"id", "1"}, {"name", "x"}}).status, 400);

  EXPECT_EQ(host_->invoke("snapshot_delete", {{"id", first_id}}).body, "null");
  EXPECT_EQ(host_->invoke("snapshot_delete", {{"id", first_id}}).value, "not_found");
  EXPECT_EQ(list().size(), 3u);

  EXPECT_EQ(host_->invoke("snapshot_setting_set", {{"autoOnConnect", true}}).body, "null");
  EXPECT_EQ(host_->invoke("snapshot_setting_get").body, R"({"auto_on_connect":true})");
  EXPECT_EQ(host_->invoke("snapshot_setting_set", {{"autoOnConnect", false}}).body, "null");
  EXPECT_EQ(host_->invoke("snapshot_setting_get").body, R"({"auto_on_connect":false})");
  // A missing argument is refused rather than read as false. The switch stays off for the connect
  // that follows.
  EXPECT_EQ(host_->invoke("snapshot_setting_set").status, 400);

  // Switched off: the answers carry no auto_snapshot at all.
  connected = host_->invoke("connect");
  EXPECT_EQ(key_order(connected.body), (std::vector<std::string>{"count", "build", "checks"}));
}

// The steps build up one store: two automatic snapshots on different dates, then 48 manual ones to
// reach 50. Each later expectation depends on that mix and on the date set just before it.
TEST_F(SnapshotsE2e, AutomaticSnapshotOncePerGameDateAndTheLimit) {
  ASSERT_TRUE(host_->invoke("snapshot_setting_set", {{"autoOnConnect", true}}).ok());

  auto connected = host_->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(key_order(connected.body),
            (std::vector<std::string>{"count", "build", "checks", "auto_snapshot"}));
  const json& first = connected.value["auto_snapshot"]["taken"];
  EXPECT_EQ(first["name"], "Görüntü 2026-09-01");
  EXPECT_EQ(first["auto"], true);
  EXPECT_EQ(first["players"], connected.value["count"]);

  // Comparing the whole object also proves that no "taken" entry comes with the skip.
  EXPECT_EQ(host_->invoke("connect").value["auto_snapshot"], json({{"skipped", "same_game_date"}}));
  // Even a refresh that asks for no players runs the automatic step.
  EXPECT_EQ(host_->invoke("refresh_players", {{"identities", json::array()}}).body,
            R"({"players":[],"auto_snapshot":{"skipped":"same_game_date"}})");

  // The game day moves on: the next refresh takes one again.
  ASSERT_EQ(sim_->ask("date 2026-09-02"), "ok 2026-09-02");
  auto refreshed = host_->invoke("refresh_players", {{"identities", json::array()}});
  EXPECT_EQ(refreshed.value["auto_snapshot"]["taken"]["name"], "Görüntü 2026-09-02");

  // 50 stored: a manual one is refused, an automatic one replaces the oldest automatic one.
  for (int i = 0; i < 48; ++i)
    ASSERT_TRUE(host_->invoke("snapshot_take", {{"name", "m" + std::to_string(i)}}).ok()) << i;
  // 2 automatic + 48 manual = 50, so the next manual one is the first over the limit.
  EXPECT_EQ(list().size(), 50u);
  EXPECT_EQ(host_->invoke("snapshot_take", {{"name", "one more"}}).value, "snapshot_limit");

  ASSERT_EQ(sim_->ask("date 2026-09-03"), "ok 2026-09-03");
  connected = host_->invoke("connect");
  EXPECT_EQ(connected.value["auto_snapshot"]["taken"]["name"], "Görüntü 2026-09-03");
  json all = list();
  // 50 - 1 evicted + 1 taken = 50. The names below show that only the 2026-09-01 snapshot made
  // way.
  ASSERT_EQ(all.size(), 50u);
  const json names = names_of(all);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Görüntü 2026-09-01"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Görüntü 2026-09-02"), 1);

  // Only manual snapshots left at the limit: nothing can make room.
  for (const auto& meta : all)
    if (meta["auto"] == true) {
      // Deleting has to come first, because a manual snapshot is refused while 50 are stored. The
      // loop walks a list fetched earlier, so these changes do not disturb it.
      ASSERT_EQ(host_->invoke("snapshot_delete", {{"id", meta["id"]}}).body, "null");
      ASSERT_TRUE(host_->invoke("snapshot_take", {{"name", "filler"}}).ok());
    }
  ASSERT_EQ(sim_->ask("date 2026-09-04"), "ok 2026-09-04");
  // The date is new, so only the limit can cause this skip; connect itself still answers and no
  // manual snapshot is evicted.
  EXPECT_EQ(host_->invoke("connect").value["auto_snapshot"], json({{"skipped", "snapshot_limit"}}));
  EXPECT_EQ(list().size(), 50u);

  // No readable date: nothing to key the snapshot on.
  ASSERT_EQ(sim_->ask("date none"), "ok none");
  // The store is still full here, so this also shows that a missing date is reported ahead of the
  // limit.
  EXPECT_EQ(host_->invoke("connect").value["auto_snapshot"], json({{"skipped", "no_game_date"}}));
}

}  // namespace
