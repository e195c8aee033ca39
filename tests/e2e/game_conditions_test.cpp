// game_conditions_test.cpp — the game link end to end under two conditions a game shows under
// Wine: its DLL file mapped a second time as a data view below the image, and its main thread
// ended while a worker runs on (the thread-group leader a zombie). Each test first checks that its
// condition holds in /proc, then: connect finds every player, every search row matches the world
// the simulator laid out, one confirmed edit is written and read back from the game, journaled
// and backed up, and refresh_players reads the new value.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_process.hpp"

namespace {

using nlohmann::json;
using test_support::Host;
using test_support::Simulator;
using test_support::TempFolder;

std::string proc_text(pid_t pid, const char* leaf) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + leaf);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::uint64_t hex_value(const std::string& text) { return std::stoull(text, nullptr, 16); }

class GameConditionsE2e : public ::testing::Test {
 protected:
  std::unique_ptr<Simulator> start_sim(const std::string& condition) {
    auto sim = Simulator::start(work_.path(), {"--generate", "400", "--dump-world", world_.string(),
                                               "--saves", games_dir().string(), condition});
    EXPECT_TRUE(sim.has_value()) << sim.error().text();
    return sim ? std::move(*sim) : nullptr;
  }
  std::filesystem::path games_dir() const {
    return work_.path() / "home" / "profile" / "Documents" / "Sports Interactive" /
           "Football Manager 27" / "games";
  }
  static json info(Simulator& sim) { return json::parse(sim.ask("info").substr(3)); }

  // connect, search, one confirmed edit read back from the game, refresh_players.
  void load_edit_and_refresh(Simulator& sim) {
    auto host = Host::start(work_.path() / "home");
    ASSERT_TRUE(host) << host.error().text();
    const json players = json::parse(std::ifstream(world_))["players"];

    auto connected = (*host)->invoke("connect");
    ASSERT_TRUE(connected.ok()) << connected.body;
    EXPECT_EQ(connected.value["count"], info(sim)["players"]);
    EXPECT_EQ(connected.value["checks"],
              json({{"player_vtable", true}, {"contract_vtable", true}, {"date_cell", true}}));

    // Every row is a player the simulator laid out, at its address, with its values.
    auto page = (*host)->invoke("search", {{"q", {{"limit", 100000}}}});
    ASSERT_TRUE(page.ok()) << page.body;
    std::map<std::uint64_t, json> laid_out;
    for (const auto& p : players) laid_out[hex_value(p["addr"])] = p;
    ASSERT_EQ(page.value["rows"].size(), players.size());
    for (const auto& row : page.value["rows"]) {
      const auto it = laid_out.find(row["addr"].get<std::uint64_t>());
      ASSERT_NE(it, laid_out.end()) << row.dump();
      for (const char* key : {"first_name", "last_name", "birth", "uid", "ca", "pa"})
        EXPECT_EQ(row[key], it->second[key]) << key << " of " << row.dump();
    }

    // A player of an identity of its own whose ability can rise by one without its potential.
    std::map<std::vector<std::string>, int> seen;
    for (const auto& p : players) ++seen[{p["first_name"], p["last_name"], p["birth"]}];
    json target;
    for (const auto& p : players) {
      if (seen[{p["first_name"], p["last_name"], p["birth"]}] == 1 &&
          p["ca"].get<int>() + 1 < p["pa"].get<int>()) {
        target = p;
        break;
      }
    }
    ASSERT_FALSE(target.is_null());
    const int new_ca = target["ca"].get<int>() + 1;
    const json identity = {{"first_name", target["first_name"]},
                           {"last_name", target["last_name"]},
                           {"birth", target["birth"]}};
    json edit = identity;
    edit["kind"] = "ca";
    edit["value"] = new_ca;
    auto applied = (*host)->invoke("apply_edits", {{"edits", {edit}}, {"confirmed", true}});
    ASSERT_TRUE(applied.ok()) << applied.body;
    ASSERT_EQ(applied.value["applied"].size(), 1u) << applied.body;
    EXPECT_TRUE(std::filesystem::exists(applied.value["backup_path"].get<std::string>()));
    char read_cmd[64];
    std::snprintf(read_cmd, sizeof read_cmd, "read %llx 1",
                  static_cast<unsigned long long>(hex_value(target["addr"]) + 612));
    EXPECT_EQ(std::stoi(sim.ask(read_cmd).substr(3), nullptr, 16), new_ca);
    auto journal = (*host)->invoke("journal_list", {{"sessionId", applied.value["session_id"]}});
    ASSERT_TRUE(journal.ok()) << journal.body;
    ASSERT_EQ(journal.value.size(), 1u);
    EXPECT_EQ(journal.value[0]["proc_pid"], sim.pid());

    auto refreshed = (*host)->invoke("refresh_players", {{"identities", {identity}}});
    ASSERT_TRUE(refreshed.ok()) << refreshed.body;
    ASSERT_EQ(refreshed.value["players"].size(), 1u);
    EXPECT_EQ(refreshed.value["players"][0]["ca"], new_ca);
    EXPECT_EQ((*host)->invoke("connection_status").value["same_session"], true);
  }

  TempFolder work_{"conditions"};
  std::filesystem::path world_ = work_.path() / "world.json";
};

// The game maps its DLL file again as a shared data view below the image: the module's base is
// the image's, not the lower view's.
TEST_F(GameConditionsE2e, DataViewOfTheModuleBelowTheImage) {
  auto sim = start_sim("--data-view");
  ASSERT_TRUE(sim);
  const json about = info(*sim);
  ASSERT_TRUE(about["data_view"].is_string());
  const std::uint64_t view = hex_value(about["data_view"]);
  const std::uint64_t base = hex_value(about["base"]);
  ASSERT_LT(view, base);
  char range[40];
  std::snprintf(range, sizeof range, "%llx-", static_cast<unsigned long long>(view));
  const std::string maps = "\n" + proc_text(sim->pid(), "maps");
  const auto line = maps.find(std::string("\n") + range);
  ASSERT_NE(line, std::string::npos) << maps;
  const std::string view_line = maps.substr(line + 1, maps.find('\n', line + 1) - line - 1);
  EXPECT_NE(view_line.find(" r--s 00000000 "), std::string::npos) << view_line;
  EXPECT_NE(view_line.find(about["dll"].get<std::string>()), std::string::npos) << view_line;

  load_edit_and_refresh(*sim);
}

// The game's main thread has ended while a worker runs on: the leader is a zombie with an empty
// map, yet the process is the game.
TEST_F(GameConditionsE2e, MainThreadEnded) {
  auto sim = start_sim("--end-main-thread");
  ASSERT_TRUE(sim);
  const std::string stat = proc_text(sim->pid(), "stat");
  const auto close = stat.rfind(')');
  ASSERT_NE(close, std::string::npos);
  ASSERT_EQ(stat.substr(close + 2, 1), "Z") << stat;
  ASSERT_EQ(proc_text(sim->pid(), "maps"), "");

  load_edit_and_refresh(*sim);
}

}  // namespace
