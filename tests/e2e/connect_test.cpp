// connect_test.cpp — the game link end to end: build/tallowick-host attached to build/fm.exe.
// connect (count, build, checks, key order), connection_status across a restart of the game,
// the one game named by TALLOWICK_GAME_PID beside others and after its id is given to another,
// a build other than the supported one, no game at all, refresh_players after a byte of a player
// changed in the game, game_date, attributes, team_names, and my_club with its cache and the
// stored choice surviving a restart of the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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

constexpr const char* kSupported = "27.0.1+2494687";

// True in the PID namespace the launcher made for this test (it is the namespace's first
// process), where the next process id may be chosen without touching any other program.
bool in_own_pid_namespace() {
  std::ifstream in("/proc/1/cmdline");
  const std::string command((std::istreambuf_iterator<char>(in)), {});
  return command.find("own_pid_namespace.sh") != std::string::npos;
}

// Makes `pid` the id the next process started in this PID namespace is given, unless a process
// holds it: the namespace's last given id becomes pid - 1. False where that may not be set.
bool give_next_process_id(pid_t pid) {
  const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string text = std::to_string(pid - 1);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

class GameLinkE2e : public ::testing::Test {
 protected:
  std::unique_ptr<Simulator> start_sim(std::vector<std::string> args) {
    auto sim = Simulator::start(work_.path(), std::move(args));
    EXPECT_TRUE(sim.has_value()) << sim.error().text();
    return sim ? std::move(*sim) : nullptr;
  }
  std::unique_ptr<Host> start_host() {
    auto host = Host::start(work_.path() / "home");
    EXPECT_TRUE(host.has_value()) << host.error().text();
    return host ? std::move(*host) : nullptr;
  }
  static int players_in(Simulator& sim) {
    const std::string info = sim.ask("info");
    return json::parse(info.substr(3)).at("players").get<int>();
  }
  static std::uint64_t search_total(Host& host, const json& q = json::object()) {
    auto reply = host.invoke("search", {{"q", q}});
    EXPECT_TRUE(reply.ok()) << reply.body;
    return reply.value.value("total", std::uint64_t{0});
  }

  TempFolder work_{"connect"};
};

TEST_F(GameLinkE2e, ConnectLoadsTheGameAndStatusFollowsItsSession) {
  auto sim = start_sim({"--generate", "300"});
  auto host = start_host();
  ASSERT_TRUE(sim && host);

  // Before any connect: the game runs, but it is not the connected session.
  auto status = host->invoke("connection_status");
  ASSERT_TRUE(status.ok()) << status.body;
  EXPECT_EQ(status.value["connected"], true);
  EXPECT_EQ(status.value["pid"], sim->pid());
  EXPECT_EQ(status.value["same_session"], false);

  auto connected = host->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(key_order(connected.body), (std::vector<std::string>{"count", "build", "checks"}));
  EXPECT_EQ(connected.value["count"], players_in(*sim));
  EXPECT_EQ(connected.value["build"],
            json({{"version", kSupported}, {"supported", true}, {"supported_list", {kSupported}}}));
  EXPECT_NE(connected.body.find(R"("build":{"version":"27.0.1+2494687","supported":true,)"
                                R"("supported_list":["27.0.1+2494687"]},"checks":{)"
                                R"("player_vtable":true,"contract_vtable":true,"date_cell":true})"),
            std::string::npos)
      << connected.body;
  EXPECT_EQ(search_total(*host), connected.value["count"].get<std::uint64_t>());

  status = host->invoke("connection_status");
  EXPECT_EQ(key_order(status.body), (std::vector<std::string>{"connected", "pid", "started",
                                                              "same_session", "build", "checks"}));
  EXPECT_EQ(status.value["same_session"], true);
  EXPECT_EQ(status.value["build"], connected.value["build"]);
  EXPECT_EQ(status.value["checks"], connected.value["checks"]);
  // The creation time is written as an exact integer far above 2^53.
  EXPECT_TRUE(status.value["started"].is_number_unsigned());
  EXPECT_GT(status.value["started"].get<std::uint64_t>(), std::uint64_t{1} << 53);

  // The game closes: not running, and a connect now fails but keeps the loaded list.
  sim->stop();
  status = host->invoke("connection_status");
  EXPECT_EQ(status.value, json({{"connected", false}, {"pid", nullptr}, {"started", nullptr},
                                {"same_session", false}, {"build", nullptr}, {"checks", nullptr}}));
  auto refused = host->invoke("connect");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.value, "fm.exe is not running");
  EXPECT_EQ(search_total(*host), connected.value["count"].get<std::uint64_t>());
  // The kept list can still be stored, but without a build or a date.
  auto orphan = host->invoke("snapshot_take");
  ASSERT_TRUE(orphan.ok()) << orphan.body;
  EXPECT_EQ(orphan.value["build"], "unknown");
  EXPECT_TRUE(orphan.value["game_date"].is_null());
  EXPECT_EQ(orphan.value["name"].get<std::string>().rfind("Görüntü 20", 0), 0u);
  for (const char* command : {"game_date", "my_club"}) {
    auto reply = host->invoke(command);
    EXPECT_EQ(reply.value, "not_connected") << command;
  }
  EXPECT_EQ(host->invoke("refresh_players", {{"identities", json::array()}}).value,
            "not_connected");

  // The game starts again: another session until the next connect, which replaces the list.
  auto again = start_sim({"--generate", "120", "--seed", "7"});
  ASSERT_TRUE(again);
  status = host->invoke("connection_status");
  EXPECT_EQ(status.value["connected"], true);
  EXPECT_EQ(status.value["same_session"], false);
  EXPECT_TRUE(status.value["build"].is_null());
  EXPECT_TRUE(status.value["checks"].is_null());
  connected = host->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(connected.value["count"], players_in(*again));
  EXPECT_EQ(search_total(*host), connected.value["count"].get<std::uint64_t>());
  EXPECT_EQ(host->invoke("connection_status").value["same_session"], true);
}

// A game whose memory map can be listed but whose memory cannot be read (a normal user under
// Yama ptrace_scope 1): connect is refused with "OpenProcess failed", the list loaded before
// stays, and the commands that read the game answer "not_connected" (my_club caches nothing).
TEST_F(GameLinkE2e, GameWithoutTheRightToReadIsRefusedAndTheListStays) {
  auto first = start_sim({"--generate", "150"});
  ASSERT_TRUE(first);
  auto host = Host::start(work_.path() / "home",
                          {test_support::reads_only_from_path(), std::to_string(first->pid())});
  ASSERT_TRUE(host) << host.error().text();
  auto connected = (*host)->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  const auto count = connected.value["count"].get<std::uint64_t>();
  EXPECT_GT(count, 0u);

  first->stop();
  auto unreadable = start_sim({"--generate", "90", "--seed", "3"});
  ASSERT_TRUE(unreadable);
  auto refused = (*host)->invoke("connect");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.value, "OpenProcess failed");
  EXPECT_EQ(search_total(**host), count);
  for (int round = 0; round < 2; ++round) {
    for (const char* command : {"game_date", "my_club"}) {
      EXPECT_EQ((*host)->invoke(command).value, "not_connected") << command;
    }
  }
  EXPECT_EQ((*host)->invoke("refresh_players", {{"identities", json::array()}}).value,
            "not_connected");
  EXPECT_EQ((*host)->invoke("connection_status").value["same_session"], false);
}

TEST_F(GameLinkE2e, UnsupportedBuildLoadsPlayersWithoutDateOrClub) {
  auto sim = start_sim({"--generate", "200", "--build", "27.0.0+1"});
  auto host = start_host();
  ASSERT_TRUE(sim && host);
  ASSERT_TRUE(host->invoke("snapshot_setting_set", {{"autoOnConnect", true}}).ok());

  auto connected = host->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(connected.value["count"], players_in(*sim));
  EXPECT_EQ(connected.value["build"], json({{"version", "27.0.0+1"},
                                            {"supported", false},
                                            {"supported_list", {kSupported}}}));
  EXPECT_EQ(connected.value["checks"],
            json({{"player_vtable", true}, {"contract_vtable", true}, {"date_cell", false}}));
  EXPECT_EQ(connected.value["auto_snapshot"], json({{"skipped", "no_game_date"}}));

  EXPECT_EQ(host->invoke("game_date").body, R"({"date":null,"source":"none"})");
  auto club = host->invoke("my_club");
  ASSERT_TRUE(club.ok()) << club.body;
  EXPECT_EQ(club.body, R"({"detected":null,"candidates":[],"override":null})");
}

TEST_F(GameLinkE2e, MissingContractClassLoadsPlayersWithoutContracts) {
  auto sim = start_sim({"--generate", "100", "--no-contract-rtti"});
  auto host = start_host();
  ASSERT_TRUE(sim && host);
  auto connected = host->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(connected.value["count"], players_in(*sim));
  EXPECT_EQ(connected.value["checks"],
            json({{"player_vtable", true}, {"contract_vtable", false}, {"date_cell", true}}));
  auto page = host->invoke("search", {{"q", {{"limit", 1000}}}});
  ASSERT_TRUE(page.ok());
  for (const auto& row : page.value["rows"]) {
    EXPECT_TRUE(row["wage"].is_null());
    EXPECT_TRUE(row["contract_end"].is_null());
  }
  const std::string line = "vo-veve: FULL_CONTRACT vtable resolution failed: not_connected\n";
  const std::string diagnostics = host->stderr_text();
  EXPECT_NE(diagnostics.find(line), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find(line), diagnostics.rfind(line));  // once, not again for the check
}

TEST_F(GameLinkE2e, NoGameRunningRejectsWithTheProcessName) {
  auto host = start_host();
  ASSERT_TRUE(host);
  auto refused = host->invoke("connect");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.value, "fm.exe is not running");
  auto status = host->invoke("connection_status");
  EXPECT_EQ(status.value["connected"], false);
  EXPECT_EQ(status.value["same_session"], false);
  EXPECT_EQ(search_total(*host), 0u);
  EXPECT_EQ(host->invoke("team_names").body, "[]");
  EXPECT_EQ(host->invoke("set_my_club", {{"club", "Anywhere"}}).value, "not_found");
}

// The demo game of run.sh, named by its process id: a game started before it (a lower id, the
// first fm.exe in process order) or after it is never the one connected to, and once the demo is
// gone no game is.
TEST_F(GameLinkE2e, ChosenGameOnly) {
  auto earlier = start_sim({"--generate", "120"});
  auto demo = start_sim({"--generate", "250"});
  auto later = start_sim({"--generate", "80"});
  ASSERT_TRUE(earlier && demo && later);
  ASSERT_LT(earlier->pid(), demo->pid());
  auto started = Host::start(work_.path() / "home", {}, test_support::host_path(),
                             {{"TALLOWICK_GAME_PID", std::to_string(demo->pid())}});
  ASSERT_TRUE(started) << started.error().text();
  Host& host = **started;

  auto connected = host.invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(connected.value["count"], players_in(*demo));
  EXPECT_EQ(host.invoke("connection_status").value["pid"], demo->pid());

  demo->stop();
  EXPECT_EQ(host.invoke("connect").value, "fm.exe is not running");
  EXPECT_EQ(host.invoke("connection_status").value["connected"], false);
}

// Process ids wrap: once the chosen game has ended, a new fm.exe may be given its id. The host is
// bound to the process it found there first, so the newcomer is not the game.
TEST_F(GameLinkE2e, ChosenGameIsTheProcessNotItsId) {
  if (!in_own_pid_namespace()) GTEST_SKIP() << "needs a PID namespace of the test's own";
  auto demo = start_sim({"--generate", "120"});
  ASSERT_TRUE(demo);
  const pid_t pid = demo->pid();
  auto started = Host::start(work_.path() / "home", {}, test_support::host_path(),
                             {{"TALLOWICK_GAME_PID", std::to_string(pid)}});
  ASSERT_TRUE(started) << started.error().text();
  Host& host = **started;
  auto connected = host.invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(connected.value["count"], players_in(*demo));

  demo->stop();
  // A thread the host starts meanwhile can take the id first: try again then.
  std::unique_ptr<Simulator> successor;
  for (int attempt = 0; attempt < 5 && !(successor && successor->pid() == pid); ++attempt) {
    successor.reset();
    if (!give_next_process_id(pid)) GTEST_SKIP() << "ns_last_pid cannot be written here";
    successor = start_sim({"--generate", "80", "--seed", "5"});
    ASSERT_TRUE(successor);
  }
  ASSERT_EQ(successor->pid(), pid) << "the new fm.exe was not given the ended game's id";

  EXPECT_EQ(host.invoke("connection_status").value["connected"], false);
  EXPECT_EQ(host.invoke("connect").value, "fm.exe is not running");
  EXPECT_EQ(search_total(host), connected.value["count"].get<std::uint64_t>());
}

TEST_F(GameLinkE2e, RefreshReplacesTheChangedRowOnly) {
  const auto world = work_.path() / "world.json";
  auto sim = start_sim({"--generate", "300", "--dump-world", world.string()});
  auto host = start_host();
  ASSERT_TRUE(sim && host);
  ASSERT_TRUE(host->invoke("connect").ok());

  // A player with an identity of its own, and the identity the world gives two players.
  auto dumped = json::parse(std::ifstream(world));
  std::map<std::vector<std::string>, int> seen;
  for (const auto& p : dumped["players"])
    ++seen[{p["first_name"], p["last_name"], p["birth"]}];
  json target, shared;
  for (const auto& p : dumped["players"]) {
    const std::vector<std::string> key{p["first_name"], p["last_name"], p["birth"]};
    if (seen[key] == 1 && target.is_null() && p["ca"].get<int>() < 150) target = p;
    if (seen[key] > 1) shared = p;
  }
  ASSERT_FALSE(target.is_null());
  ASSERT_FALSE(shared.is_null());
  const json id = {{"first_name", target["first_name"]}, {"last_name", target["last_name"]},
                   {"birth", target["birth"]}};
  const json shared_id = {shared["first_name"], shared["last_name"], shared["birth"]};

  // The only player at ca 199 once the byte is written; the index must see the new value.
  const json only_199 = {{"min_ca", 199}, {"max_ca", 199}};
  const std::uint64_t before = search_total(*host, only_199);
  const std::uint64_t addr = std::stoull(target["addr"].get<std::string>(), nullptr, 16);
  char cmd[64];
  std::snprintf(cmd, sizeof cmd, "write %llx c7", static_cast<unsigned long long>(addr + 612));
  ASSERT_EQ(sim->ask(cmd), "ok 1");

  const json unknown = {"Nobody", "Known", "1900-01-01"};
  auto refreshed =
      host->invoke("refresh_players", {{"identities", {id, unknown, shared_id, id}}});
  ASSERT_TRUE(refreshed.ok()) << refreshed.body;
  EXPECT_EQ(key_order(refreshed.body), (std::vector<std::string>{"players"}));
  ASSERT_EQ(refreshed.value["players"].size(), 2u);  // the repeated identity twice, nothing else
  for (const auto& row : refreshed.value["players"]) {
    EXPECT_EQ(row["first_name"], target["first_name"]);
    EXPECT_EQ(row["ca"], 199);
  }
  EXPECT_EQ(search_total(*host, only_199), before + 1);

  // Bad arguments never reach the game.
  EXPECT_EQ(host->invoke("refresh_players").status, 400);
  EXPECT_EQ(host->invoke("refresh_players", {{"identities", json::array({json::array({"a", "b"})})}}).status, 400);
}

TEST_F(GameLinkE2e, DateAttributesTeamsAndTheUsersClub) {
  const auto world = work_.path() / "world.json";
  auto sim = start_sim({"--generate", "300", "--dump-world", world.string()});
  auto host = start_host();
  ASSERT_TRUE(sim && host);
  const json dumped = json::parse(std::ifstream(world));
  const std::string my_club = dumped["my_club"][0];

  EXPECT_EQ(host->invoke("game_date").body, R"({"date":"2026-09-01","source":"memory"})");
  ASSERT_EQ(sim->ask("date 2027-01-15"), "ok 2027-01-15");
  EXPECT_EQ(host->invoke("game_date").body, R"({"date":"2027-01-15","source":"memory"})");
  ASSERT_EQ(sim->ask("date none"), "ok none");
  EXPECT_EQ(host->invoke("game_date").body, R"({"date":null,"source":"none"})");

  auto attrs = host->invoke("attributes");
  ASSERT_EQ(attrs.value.size(), 47u);
  EXPECT_EQ(attrs.value[0], "crossing");

  ASSERT_TRUE(host->invoke("connect").ok());
  auto teams = host->invoke("team_names").value;
  ASSERT_TRUE(teams.is_array());
  const std::set<std::string> distinct(teams.begin(), teams.end());
  EXPECT_EQ(distinct.size(), teams.size());
  EXPECT_EQ(distinct.count(my_club), 1u);

  auto club = host->invoke("my_club");
  ASSERT_TRUE(club.ok()) << club.body;
  EXPECT_EQ(key_order(club.body), (std::vector<std::string>{"detected", "candidates", "override"}));
  EXPECT_EQ(club.value["detected"], my_club);
  EXPECT_EQ(club.value["candidates"], json({my_club}));
  EXPECT_TRUE(club.value["override"].is_null());

  // The choice: only a loaded club name; stored across a restart of the program.
  EXPECT_EQ(host->invoke("set_my_club", {{"club", ""}}).value, "not_found");
  EXPECT_EQ(host->invoke("set_my_club", {{"club", "No Such Club"}}).value, "not_found");
  const std::string other = teams[0] == my_club ? teams[1] : teams[0];
  auto chosen = host->invoke("set_my_club", {{"club", other}});
  EXPECT_EQ(chosen.body, "null");

  // Detection is cached while the list stays: the closed game is not needed.
  sim->stop();
  club = host->invoke("my_club");
  ASSERT_TRUE(club.ok()) << club.body;
  EXPECT_EQ(club.value["detected"], my_club);
  EXPECT_EQ(club.value["override"], other);

  ASSERT_EQ(host->stop(), 0);
  host = start_host();
  ASSERT_TRUE(host);
  sim = start_sim({"--generate", "300"});
  ASSERT_TRUE(sim);
  club = host->invoke("my_club");
  ASSERT_TRUE(club.ok()) << club.body;
  EXPECT_EQ(club.value["override"], other);

  // A new load invalidates the cache: without a game, detection has to run and fails.
  ASSERT_TRUE(host->invoke("connect").ok());
  sim->stop();
  EXPECT_EQ(host->invoke("my_club").value, "not_connected");

  EXPECT_EQ(host->invoke("set_my_club", {{"club", nullptr}}).body, "null");
  sim = start_sim({"--generate", "300"});
  ASSERT_TRUE(sim);
  EXPECT_TRUE(host->invoke("my_club").value["override"].is_null());
}

}  // namespace
