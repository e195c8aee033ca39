// journal_kill_test.cpp — the journal against deaths in the middle of a write, end to end. The
// host with armed test points (build/tallowick-host-kill-test) dies by SIGKILL at a chosen step
// of an apply, a CA/PA group, a contract value change, a clause removal, an undo or a contract
// undo, or on a timer while another process holds journal.db; a fresh host on the same profile
// connects (which settles what was left pending) and every byte of every player object, contract
// object and clause list of the still-running simulator is compared with the journal: no changed
// byte without an applied row, no applied row the game does not hold (undo finds no conflict),
// and one undo of everything gives back every starting byte. Beside the bytes, the settled state
// must be one the program itself would write: no CA/PA group part undone, no player with CA above
// PA, no contract ending before it starts. Also two hosts on one profile applying at once, and a
// host that connects while another is in the middle of an apply. Each scenario prints its runs,
// its lost and misstated bytes and the states it found broken.
#include <sys/types.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/rollback.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/storage/journal_db.hpp"
#include "support/e2e_process.hpp"

namespace {

using nlohmann::json;
using test_support::Host;
using test_support::Simulator;
using test_support::TempFolder;

constexpr int kPlayers = 5;
const char* kFirst[kPlayers] = {"Ada", "Bea", "Cem", "Dov", "Eda"};

// Five players, each with a contract of three clauses: a release fee, a sell-on percentage and a
// foreign release fee (the last item of the list).
std::string world_text() {
  json players = json::array();
  for (int i = 0; i < kPlayers; ++i)
    players.push_back(
        {{"first_name", kFirst[i]}, {"last_name", "Kill"}, {"birth", "1999-05-0" + std::to_string(i + 1)},
         {"ca", 100 + i}, {"pa", 120},
         {"contract",
          {{"start", "2025-07-01"}, {"end", "2028-06-30"}, {"wage_raw", 800 + i},
           {"clauses",
            {{{"kind", "min_release_fee"}, {"amount", 1000 + i}, {"param", 65535}},
             {{"kind", "sell_on_percent"}, {"param", 15}},
             {{"kind", "min_release_fee_foreign"}, {"amount", 2000}}}}}}});
  return json{{"players", players}}.dump();
}

json identity(int i) {
  return {{"first_name", kFirst[i]}, {"last_name", "Kill"}, {"birth", "1999-05-0" + std::to_string(i + 1)}};
}
json attr(int i, const char* name, int display) {
  json e = identity(i);
  e["attr"] = name;
  e["display"] = display;
  return e;
}
json ability(int i, const char* kind, int value) {
  json e = identity(i);
  e["kind"] = kind;
  e["value"] = value;
  return e;
}
json contract_set(int i, const char* field, json value) {
  return {{"identity", identity(i)}, {"field", field}, {"value", std::move(value)}};
}
json contract_remove(int i, const char* field) {
  return {{"identity", identity(i)}, {"field", field}, {"value", nullptr}, {"op", "remove"}};
}

// One region of the game's memory that the comparison covers.
struct KillRegion {
  std::string name;
  std::uint64_t addr = 0;
  std::size_t len = 0;
};

// What was found after one scenario.
struct Tally {
  int runs = 0;
  int killed = 0;
  long lost = 0;       // changed bytes no applied row covers
  long misstated = 0;  // applied rows the game did not hold, and bytes undo did not give back
  long broken = 0;     // groups part undone, CA above PA, contracts ending before they start
};

// A check of one scenario on the settled journal listing (before the undo of everything); it
// answers how many things it found wrong.
using ListingCheck = std::function<long(const json& listed, const std::string& label)>;

class JournalKillE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto world = work_.path() / "world.json";
    std::ofstream(world) << world_text();
    const auto games = home() / "profile" / "Documents" / "Sports Interactive" /
                       "Football Manager 27" / "games";
    std::filesystem::create_directories(games);
    std::ofstream(games / "Career.fm") << "save";
    auto sim = Simulator::start(work_.path(), {"--world", world.string()});
    ASSERT_TRUE(sim) << sim.error().text();
    sim_ = std::move(*sim);
    for (int i = 0; i < kPlayers; ++i) {
      const std::string who = std::string(kFirst[i]) + " Kill 1999-05-0" + std::to_string(i + 1);
      const std::uint64_t player = hex_of(sim_->ask("addr " + who));
      const std::uint64_t contract = hex_of(sim_->ask("contract " + who));
      player_addr_.push_back(player);
      contract_addr_.push_back(contract);
      regions_.push_back({"player " + std::to_string(i), player, 992});
      regions_.push_back({"contract " + std::to_string(i), contract, 176});
      const std::uint64_t begin = word(contract + 104);
      const std::uint64_t end = word(contract + 112);
      regions_.push_back({"clauses " + std::to_string(i), begin, static_cast<std::size_t>(end - begin)});
    }
    start_ = snapshot();
  }

  std::filesystem::path home() const { return work_.path() / "home"; }

  static std::uint64_t hex_of(const std::string& answer) {  // "ok 0x..."
    EXPECT_EQ(answer.rfind("ok 0x", 0), 0u) << answer;
    return std::stoull(answer.substr(3), nullptr, 16);
  }
  std::vector<std::uint8_t> read(std::uint64_t addr, std::size_t len) {
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "read %llx %zu", static_cast<unsigned long long>(addr), len);
    const std::string answer = sim_->ask(cmd);
    std::vector<std::uint8_t> out;
    if (answer.rfind("ok ", 0) != 0) return out;
    for (std::size_t i = 3; i + 1 < answer.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoul(answer.substr(i, 2), nullptr, 16)));
    return out;
  }
  std::uint64_t word(std::uint64_t addr) {
    const auto bytes = read(addr, 8);
    std::uint64_t v = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) v = v * 256 + bytes[i];
    return v;
  }
  std::vector<std::vector<std::uint8_t>> snapshot() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const KillRegion& r : regions_) out.push_back(read(r.addr, r.len));
    return out;
  }

  std::unique_ptr<Host> start_host(const test_support::EnvOverrides& env = {}) {
    auto host = Host::start(home(), {}, test_support::kill_host_path(), env);
    EXPECT_TRUE(host) << host.error().text();
    return host ? std::move(*host) : nullptr;
  }

  // The addresses the applied rows stand for: a player byte, a contract field, or a whole clause
  // list with the list's end and capacity.
  std::set<std::uint64_t> covered_by(const std::vector<fm_core::JournalEntry>& rows) {
    std::set<std::uint64_t> covered;
    auto add = [&covered](std::uint64_t from, std::size_t len) {
      for (std::size_t k = 0; k < len; ++k) covered.insert(from + k);
    };
    for (const fm_core::JournalEntry& e : rows) {
      if (e.status != "applied") continue;
      const int i = e.first_name[0] - 'A';
      if (e.field_kind != "contract_field") {
        if (auto offset = fm_core::entry_byte_offset(e)) add(player_addr_[i] + *offset, 1);
        continue;
      }
      const std::uint64_t c = contract_addr_[i];
      if (e.attr == "wage") add(c + 32, 4);
      if (e.attr == "start") add(c + 68, 4);
      if (e.attr == "end") add(c + 72, 4);
      if (e.attr.rfind("clause:", 0) == 0) add(regions_[3 * i + 2].addr, regions_[3 * i + 2].len);
      if (e.op && *e.op == "remove") add(c + 112, 16);
    }
    return covered;
  }

  // The hosts' journal.db (in their application-data folder under the profile's home).
  std::filesystem::path journal_file() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home() / "data"))
      if (entry.path().filename() == "journal.db") return entry.path();
    return {};
  }

  // The rows left pending, whoever their writer, read straight from the file.
  std::vector<fm_core::PendingEntry> pending_in_file() {
    auto journal = fm_core::open_journal(journal_file());
    EXPECT_TRUE(journal);
    if (!journal) return {};
    auto rows = fm_core::pending_rows(*journal, fm_core::PendingScope::kEveryJob);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<fm_core::PendingEntry>{};
  }

  // Waits (up to 20 s) until the journal file exists and holds rows left pending: a host's
  // announced rows while it is held in the middle of a job.
  void wait_for_pending_rows() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up &&
           (journal_file().empty() || pending_in_file().empty()))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // For every player byte the applied rows of `listed` name: the game must hold the new value
  // of the newest row (rows written in another order than their ids would break this).
  void expect_newest_rows_hold(const json& listed, const std::string& label) {
    std::map<std::uint64_t, std::pair<std::int64_t, std::uint8_t>> newest;
    for (const json& r : listed) {
      if (r["status"] != "applied" || r["field_kind"] == "contract_field") continue;
      fm_core::JournalEntry e;
      e.field_kind = r["field_kind"];
      e.attr = r["attr"];
      auto offset = fm_core::entry_byte_offset(e);
      ASSERT_TRUE(offset);
      const std::string first = r["first_name"];
      const std::uint64_t at = player_addr_[first[0] - 'A'] + *offset;
      auto& slot = newest[at];
      if (r["id"].get<std::int64_t>() > slot.first) slot = {r["id"], r["new_raw"]};
    }
    long wrong = 0;
    for (const auto& [at, row] : newest)
      if (read(at, 1).at(0) != row.second) ++wrong;
    EXPECT_EQ(wrong, 0) << label << ": bytes whose newest row the game does not hold";
  }

  // States the program never writes itself: a group whose rows are not all applied or all undone,
  // a player with CA above PA, a contract that ends before it starts.
  long broken_states(const json& listed, const std::string& label) {
    long broken = 0;
    std::map<std::string, std::set<std::string>> group_statuses;
    for (const json& r : listed)
      if (r.contains("group_id") && !r["group_id"].is_null() && r["field_kind"] != "contract_field")
        group_statuses[r["group_id"]].insert(r["status"].get<std::string>());
    for (const auto& [group, statuses] : group_statuses)
      if (statuses.size() > 1) {
        ++broken;
        ADD_FAILURE() << label << ": group " << group << " part undone";
      }
    for (int i = 0; i < kPlayers; ++i) {
      const int ca = read(player_addr_[i] + fm_core::kCaOffset, 1).at(0);
      const int pa = read(player_addr_[i] + fm_core::kPaOffset, 1).at(0);
      if (ca > pa) {
        ++broken;
        ADD_FAILURE() << label << ": player " << i << " has CA " << ca << " above PA " << pa;
      }
      const auto dates = read(contract_addr_[i] + 68, 8);  // start day field, year; end day, year
      const auto u16 = [&dates](std::size_t at) { return dates.at(at) + 256 * dates.at(at + 1); };
      const int start = u16(2) * 512 + (u16(0) & 0x1FF);
      const int end = u16(6) * 512 + u16(4);
      if (end < start) {
        ++broken;
        ADD_FAILURE() << label << ": contract " << i << " ends before it starts";
      }
    }
    return broken;
  }

  // After a death: a fresh host connects (settling what was left), then the comparison and one
  // undo of everything; the tally gets the bytes lost and misstated.
  void settle_and_check(Tally& tally, const std::string& label,
                        const ListingCheck& scenario_check = {}) {
    auto host = start_host();
    ASSERT_TRUE(host);
    auto connected = host->invoke("connect");
    ASSERT_TRUE(connected.ok()) << connected.body;
    EXPECT_TRUE(pending_in_file().empty()) << label << ": rows left pending after settling";
    auto listed = host->invoke("journal_list");
    ASSERT_TRUE(listed.ok()) << listed.body;
    tally.broken += broken_states(listed.value, label);
    if (scenario_check) tally.broken += scenario_check(listed.value, label);
    std::vector<fm_core::JournalEntry> rows;
    std::vector<std::int64_t> attribute_ids;
    std::vector<std::int64_t> contract_ids;
    for (const json& r : listed.value) {
      fm_core::JournalEntry e;
      e.id = r["id"];
      e.first_name = r["first_name"];
      e.attr = r["attr"];
      e.field_kind = r["field_kind"];
      e.status = r["status"];
      if (r.contains("op")) e.op = r["op"].get<std::string>();
      rows.push_back(e);
      if (e.status != "applied") continue;
      (e.field_kind == "contract_field" ? contract_ids : attribute_ids).push_back(e.id);
    }
    const std::set<std::uint64_t> covered = covered_by(rows);
    const auto now = snapshot();
    long lost = 0;
    for (std::size_t r = 0; r < regions_.size(); ++r)
      for (std::size_t k = 0; k < now[r].size(); ++k)
        if (now[r][k] != start_[r][k] && !covered.count(regions_[r].addr + k)) {
          ++lost;
          ADD_FAILURE() << label << ": " << regions_[r].name << " +" << k
                        << " changed without an applied row";
        }
    long misstated = 0;
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> undos = {
        {"undo", attribute_ids}, {"contract_undo", contract_ids}};
    for (const auto& [name, ids] : undos) {
      if (ids.empty()) continue;
      auto undone = host->invoke(name, {{"entryIds", ids}, {"confirmed", true}});
      ASSERT_TRUE(undone.ok()) << undone.body;
      misstated += static_cast<long>(undone.value["conflicts"].size() +
                                     undone.value["failed"].size());
      EXPECT_TRUE(undone.value["conflicts"].empty() && undone.value["failed"].empty())
          << label << ": " << undone.body;
    }
    const auto after = snapshot();
    for (std::size_t r = 0; r < regions_.size(); ++r)
      for (std::size_t k = 0; k < after[r].size(); ++k)
        if (after[r][k] != start_[r][k]) {
          ++misstated;
          ADD_FAILURE() << label << ": " << regions_[r].name << " +" << k
                        << " not given back by undo";
        }
    tally.lost += lost;
    tally.misstated += misstated;
    host->stop();
  }

  // One run: `prepare` on a plain host (the rows a job of the run undoes), then `job` on a host
  // that dies at `kill` ("<point>:<n>"), then settle_and_check.
  void run_killed(Tally& tally, const std::string& kill,
                  const std::function<json(Host&)>& job,
                  const std::function<void(Host&)>& prepare = {},
                  const ListingCheck& scenario_check = {}) {
    ++tally.runs;
    if (prepare) {
      auto plain = start_host();
      ASSERT_TRUE(plain);
      prepare(*plain);
      plain->stop();
    }
    auto host = start_host({{"TALLOWICK_TEST_KILL", kill}});
    ASSERT_TRUE(host);
    const json args = job(*host);
    if (!args.is_null()) {
      auto reply = host->invoke(args["command"], args["args"]);
      if (reply.status == 0) ++tally.killed;
    }
    host->stop();
    settle_and_check(tally, kill, scenario_check);
  }

  void report(const std::string& scenario, const Tally& t) {
    std::printf("kill scenario %-28s runs %2d (killed %2d)  lost bytes %ld  misstated bytes %ld"
                "  broken states %ld\n",
                scenario.c_str(), t.runs, t.killed, t.lost, t.misstated, t.broken);
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.misstated, 0);
    EXPECT_EQ(t.broken, 0);
    EXPECT_EQ(t.killed, t.runs) << scenario << ": a kill point was never reached";
  }

  // The confirmed contract edits of a preview (each with the expected value it showed).
  static json confirmed(Host& host, const json& edits) {
    auto preview = host.invoke("contract_preview", {{"edits", edits}});
    EXPECT_TRUE(preview.ok()) << preview.body;
    json out = json::array();
    for (const json& item : preview.value["items"]) {
      json edit = item["edit"];
      if (item.contains("old_bytes"))
        edit["expected_old"] = {{"bytes", item["old_bytes"]}, {"sig", item["sig"]}};
      else
        edit["expected_old"] = {{"width", item["old_width"]}, {"value", item["old_raw"]}};
      out.push_back(edit);
    }
    return out;
  }
  static json command(const std::string& name, json args) {
    args["confirmed"] = true;
    return {{"command", name}, {"args", std::move(args)}};
  }

  TempFolder work_{"journal_kill"};
  std::unique_ptr<Simulator> sim_;
  std::vector<KillRegion> regions_;
  std::vector<std::uint64_t> player_addr_;
  std::vector<std::uint64_t> contract_addr_;
  std::vector<std::vector<std::uint8_t>> start_;
};

// Five single edits (two of them on one byte) and two CA/PA groups of two and three bytes.
const json kSingles = {attr(0, "finishing", 15), attr(0, "pace", 14), attr(1, "finishing", 18),
                       attr(2, "pace", 9), attr(1, "finishing", 20)};
const json kGroups = {ability(3, "ca", 125), attr(4, "finishing", 16), ability(4, "ca", 110),
                      ability(4, "pa", 130)};

TEST_F(JournalKillE2e, ApplyKilledAtEveryStepLeavesTheJournalTrue) {
  const auto apply = [](const json& edits) {
    return [edits](Host&) { return command("apply_edits", {{"edits", edits}}); };
  };
  Tally singles;
  for (const char* kill : {"after_first_commit:1", "game_write:1", "game_write:2", "game_write:4",
                           "game_write:5", "before_second_commit:1"})
    run_killed(singles, kill, apply(kSingles));
  report("single edits", singles);

  Tally groups;  // group writes: 3's ca and derived pa, then 4's finishing, ca, pa
  for (const char* kill : {"after_first_commit:1", "game_write:1", "game_write:2", "game_write:3",
                           "game_write:4", "before_second_commit:1"})
    run_killed(groups, kill, apply(kGroups));
  report("CA/PA groups", groups);
}

TEST_F(JournalKillE2e, ContractApplyKilledAtEveryStepLeavesTheJournalTrue) {
  Tally values;
  const json value_edits = {contract_set(0, "wage", 120920), contract_set(1, "clause:min_release_fee", 2326),
                            contract_set(2, "end", "2030-06-30")};
  for (const char* kill : {"after_first_commit:1", "game_write:1", "after_first_commit:2",
                           "game_write:2", "game_write:3", "before_second_commit:1"})
    run_killed(values, kill, [&](Host& host) {
      return command("contract_apply", {{"edits", confirmed(host, value_edits)}});
    });
  report("contract values", values);

  Tally removals;  // 0's first item: four steps; 1's last item: three steps
  const json removal_edits = {contract_remove(0, "clause:min_release_fee#0"),
                              contract_remove(1, "clause:min_release_fee_foreign#0")};
  for (const char* kill : {"after_first_commit:1", "plan_step:1", "plan_step:2", "plan_step:3",
                           "plan_step:4", "after_first_commit:2", "plan_step:5", "plan_step:6",
                           "plan_step:7", "before_second_commit:1"})
    run_killed(removals, kill, [&](Host& host) {
      return command("contract_apply", {{"edits", confirmed(host, removal_edits)}});
    });
  report("clause removals", removals);
}

TEST_F(JournalKillE2e, UndoKilledAtEveryStepLeavesTheJournalTrue) {
  std::vector<std::int64_t> ids;
  const auto prepare = [&](Host& host) {
    json edits = kSingles;
    for (const json& e : kGroups) edits.push_back(e);
    auto applied = host.invoke("apply_edits", {{"edits", edits}, {"confirmed", true}});
    ASSERT_TRUE(applied.ok()) << applied.body;
    ids.clear();
    for (const json& a : applied.value["applied"]) ids.push_back(a["journal_id"]);
  };
  Tally undo;  // 4's group (3 bytes), 3's group (2 bytes), then the five singles newest first
  for (const char* kill : {"after_first_commit:1", "game_write:1", "game_write:3", "game_write:4",
                           "game_write:7", "before_second_commit:1"})
    run_killed(undo, kill, [&](Host&) { return command("undo", {{"entryIds", ids}}); }, prepare);
  report("undo", undo);

  const auto prepare_contracts = [&](Host& host) {
    const json edits = confirmed(host, {contract_set(2, "wage", 120920),
                                        contract_remove(3, "clause:min_release_fee#0")});
    auto applied = host.invoke("contract_apply", {{"edits", edits}, {"confirmed", true}});
    ASSERT_TRUE(applied.ok()) << applied.body;
    ASSERT_EQ(applied.value["applied"].size(), 2u) << applied.body;
    ids.clear();
    for (const json& a : applied.value["applied"]) ids.push_back(a["journal_id"]);
  };
  Tally contract_undo;  // the re-insertion first (three steps), then the wage
  for (const char* kill : {"after_first_commit:1", "plan_step:1", "plan_step:2",
                           "before_second_commit:1", "after_first_commit:2", "game_write:4"})
    run_killed(contract_undo, kill,
               [&](Host&) { return command("contract_undo", {{"entryIds", ids}}); },
               prepare_contracts);
  report("contract undo", contract_undo);
}

// Undo of CA/PA groups killed between the bytes of a group, alone and in chains of one player:
// after settling, each group is applied or undone as a whole (groups_whole in broken_states) and
// no undo leaves CA above PA. Each scenario's applies run one call after the other on a plain host.
TEST_F(JournalKillE2e, GroupUndoKilledPartWaySettlesAsAGroup) {
  struct Scenario {
    const char* name;
    std::vector<json> applies;  // one apply call each, in order (json::array: a braced single
                                // element would be that element under clang)
    std::size_t rows;           // journal rows they make
    std::vector<const char*> kills;
  };
  const std::vector<Scenario> scenarios = {
      // 0's group: ca 130 and pa 130; then 1's: ca 140, finishing, pa 140. Undo writes 1's pa,
      // finishing, ca, then 0's pa, ca.
      {"two players' groups",
       {json::array({ability(0, "ca", 130), ability(1, "ca", 140), attr(1, "finishing", 16)})},
       5,
       {"game_write:1", "game_write:2", "game_write:3", "game_write:4", "game_write:5"}},
      // One player: ca 130 (pa 130), then ca 150 (pa 150), then a single finishing row. Undo
      // writes finishing, the newer group's pa and ca, then the older group's pa and ca.
      {"chain: two groups and a single row",
       {json::array({ability(2, "ca", 130)}), json::array({ability(2, "ca", 150)}),
        json::array({attr(2, "finishing", 17)})},
       5,
       {"game_write:1", "game_write:2", "game_write:3", "game_write:4", "game_write:5"}},
      // One byte written by a single row, a group and another single row. Undo writes the newer
      // single, the group's pa, finishing and ca, then the older single.
      {"chain: single rows and a group on one byte",
       {json::array({attr(3, "finishing", 15)}),
        json::array({ability(3, "ca", 140), attr(3, "finishing", 16)}),
        json::array({attr(3, "finishing", 17)})},
       5,
       {"game_write:1", "game_write:2", "game_write:3", "game_write:4", "game_write:5"}},
  };
  std::vector<std::int64_t> ids;
  for (const Scenario& scenario : scenarios) {
    const auto prepare = [&](Host& host) {
      ids.clear();
      for (const json& edits : scenario.applies) {
        auto applied = host.invoke("apply_edits", {{"edits", edits}, {"confirmed", true}});
        ASSERT_TRUE(applied.ok()) << applied.body;
        for (const json& a : applied.value["applied"]) ids.push_back(a["journal_id"]);
      }
      ASSERT_EQ(ids.size(), scenario.rows) << scenario.name;
    };
    Tally tally;
    for (const char* kill : scenario.kills)
      run_killed(tally, kill, [&](Host&) { return command("undo", {{"entryIds", ids}}); },
                 prepare);
    report(scenario.name, tally);
  }
}

// A contract from 2025-07-01 to 2028-06-30 and one call of [end 2025-03-01, judged against the
// batch's new start; that start with a wrong expected value]. The end is written, the start fails,
// and the end is taken back. Killed at every step of the call, the next host must leave neither
// the end applied nor the contract ending before it starts.
TEST_F(JournalKillE2e, DateTakenBackForItsCompanionStaysTakenBackAfterAnyKill) {
  const int who = 4;
  const auto job = [&](Host& host) {
    json edits = confirmed(host, {contract_set(who, "end", "2025-03-01"),
                                  contract_set(who, "start", "2024-01-01")});
    edits[1]["expected_old"]["value"] = edits[1]["expected_old"]["value"].get<int>() + 1;
    return command("contract_apply", {{"edits", edits}});
  };
  const ListingCheck no_row_stands = [&](const json& listed, const std::string& label) {
    long wrong = 0;
    for (const json& r : listed)
      if (r["first_name"] == kFirst[who] && r["status"] == "applied") {
        ++wrong;
        ADD_FAILURE() << label << ": " << r["attr"] << " stays applied without its companion";
      }
    return wrong;
  };
  // The end's row and write, the closing commit, then the take-back's own announcement, write
  // and commit.
  Tally tally;
  for (const char* kill : {"before_first_commit:1", "after_first_commit:1", "game_write:1",
                           "before_second_commit:1", "after_second_commit:1",
                           "before_first_commit:2", "after_first_commit:2", "game_write:2",
                           "before_second_commit:2", "after_second_commit:2"})
    run_killed(tally, kill, job, {}, no_row_stands);
  report("date taken back", tally);

  // Without a kill both edits fail and nothing is written.
  auto host = start_host();
  ASSERT_TRUE(host);
  const auto answer = host->invoke("contract_apply", job(*host)["args"]);
  ASSERT_TRUE(answer.ok()) << answer.body;
  EXPECT_TRUE(answer.value["applied"].empty()) << answer.body;
  ASSERT_EQ(answer.value["failed"].size(), 2u) << answer.body;
  EXPECT_EQ(answer.value["failed"][0]["reason"], "stale_or_mismatch: companion date not applied");
  EXPECT_EQ(snapshot(), start_);
}

// Another process holds journal.db's write lock (BEGIN IMMEDIATE) while the apply runs; the host
// is killed on a timer, before or after the lock is let go.
TEST_F(JournalKillE2e, TimerKillsWhileAnotherProcessHoldsTheJournal) {
  Tally timed;
  for (const auto& [kill_ms, hold_ms] : {std::pair{150, 600}, std::pair{400, 600}, std::pair{700, 300}}) {
    ++timed.runs;
    auto host = start_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->invoke("journal_list").ok());  // the file exists from here on
    auto other = fm_core::sqlite_open(journal_file());
    ASSERT_TRUE(other);
    ASSERT_TRUE(fm_core::sqlite_exec(other->get(), "BEGIN IMMEDIATE"));
    json edits = kSingles;
    for (const json& e : kGroups) edits.push_back(e);
    auto call = std::async(std::launch::async, [&host, &edits] {
      return host->invoke("apply_edits", {{"edits", edits}, {"confirmed", true}});
    });
    const auto t0 = std::chrono::steady_clock::now();
    const auto wait_until = [&t0](int ms) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms));
    };
    if (hold_ms < kill_ms) {
      wait_until(hold_ms);
      ASSERT_TRUE(fm_core::sqlite_exec(other->get(), "ROLLBACK"));
    }
    wait_until(kill_ms);
    ::kill(host->pid(), SIGKILL);
    if (call.get().status == 0) ++timed.killed;
    if (hold_ms >= kill_ms) {
      ASSERT_TRUE(fm_core::sqlite_exec(other->get(), "ROLLBACK"));
    }
    other->reset();
    host->stop();
    settle_and_check(timed, "timer " + std::to_string(kill_ms) + " ms");
  }
  std::printf("kill scenario %-28s runs %2d (killed %2d)  lost bytes %ld  misstated bytes %ld\n",
              "timer, journal held", timed.runs, timed.killed, timed.lost, timed.misstated);
  EXPECT_EQ(timed.lost, 0);
  EXPECT_EQ(timed.misstated, 0);
}

// Two hosts on one profile apply to the same bytes at once (the first held for a moment after its
// second game write, so the other's apply falls into the middle of it): both succeed one after
// the other, or the second answers writer_busy when the first holds the game past the wait;
// never are the rows of the two interleaved with their writes.
TEST_F(JournalKillE2e, TwoHostsOnOneProfileWriteOneAfterTheOther) {
  Tally tally;
  for (const int stall_ms : {300, 300, 5600}) {
    ++tally.runs;
    const std::string label = "two hosts, first held " + std::to_string(stall_ms) + " ms";
    auto a = start_host({{"TALLOWICK_TEST_STALL", "game_write:2:" + std::to_string(stall_ms)}});
    auto b = start_host();
    ASSERT_TRUE(a && b);
    json edits_a = json::array();
    json edits_b = json::array();
    for (int i = 0; i < kPlayers; ++i)
      for (const fm_core::AttributeRow& row : fm_core::ATTRIBUTE_TABLE) {
        edits_a.push_back(attr(i, std::string(row.name).c_str(), 4 + tally.runs));
        edits_b.push_back(attr(i, std::string(row.name).c_str(), 16 - tally.runs));
      }
    auto call_a = std::async(std::launch::async, [&] {
      return a->invoke("apply_edits", {{"edits", edits_a}, {"confirmed", true}});
    });
    if (stall_ms < 5000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      // B must come while A holds the lock: on a loaded machine A can take longer than any fixed
      // pause to get there, so wait for its announced rows.
      wait_for_pending_rows();
    }
    const auto reply_b = b->invoke("apply_edits", {{"edits", edits_b}, {"confirmed", true}});
    const auto reply_a = call_a.get();
    // Succeeding means every edit written: none skipped because the other copy changed its byte.
    const auto all_applied = [&edits_a](const test_support::InvokeReply& reply) {
      return reply.ok() && reply.value["applied"].size() == edits_a.size();
    };
    EXPECT_TRUE(all_applied(reply_a)) << label << ": " << reply_a.body.substr(0, 300);
    if (stall_ms < 5000) {
      EXPECT_TRUE(all_applied(reply_b)) << label << ": " << reply_b.body.substr(0, 300);
    } else {
      EXPECT_TRUE(reply_b.value ==
                  "writer_busy: another copy of the program is writing to the game")
          << label << ": " << reply_b.body.substr(0, 300);
    }
    auto listed = a->invoke("journal_list");
    ASSERT_TRUE(listed.ok());
    expect_newest_rows_hold(listed.value, label);
    a->stop();
    b->stop();
    settle_and_check(tally, label);
  }
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.misstated, 0);
}

// Host A is held after its third game write; meanwhile journal.lock is unlinked, or replaced by a
// new file (as a user, a cleaner or a sync tool may do), and host B connects and applies edits of
// other players. B waits for A or answers writer_busy: it never settles A's rows under it, so
// every row A answers exists as A says and the journal stays true.
TEST_F(JournalKillE2e, LockFileUnlinkedOrReplacedStillLeavesOneWriter) {
  Tally tally;
  for (const bool replaced : {false, true}) {
    ++tally.runs;
    const std::string label = replaced ? "lock file replaced" : "lock file unlinked";
    auto a = start_host({{"TALLOWICK_TEST_STALL", "game_write:3:3000"}});
    auto b = start_host();
    ASSERT_TRUE(a && b);
    // A edits the first three players, B the other two: B's writes never make A's stale.
    json edits_a = json::array();
    json edits_b = json::array();
    for (int i = 0; i < kPlayers; ++i)
      for (const fm_core::AttributeRow& row : fm_core::ATTRIBUTE_TABLE)
        (i < 3 ? edits_a : edits_b).push_back(attr(i, std::string(row.name).c_str(), 5 + tally.runs));
    auto call_a = std::async(std::launch::async, [&] {
      return a->invoke("apply_edits", {{"edits", edits_a}, {"confirmed", true}});
    });
    // A is held once its rows are announced.
    wait_for_pending_rows();
    const auto lock_file = journal_file().parent_path() / "journal.lock";
    ASSERT_TRUE(std::filesystem::exists(lock_file)) << label;
    if (replaced) {
      std::ofstream(lock_file.string() + ".new") << "";
      std::filesystem::rename(lock_file.string() + ".new", lock_file);
    } else {
      std::filesystem::remove(lock_file);
    }
    auto connected = b->invoke("connect");
    ASSERT_TRUE(connected.ok()) << connected.body;
    const auto reply_b = b->invoke("apply_edits", {{"edits", edits_b}, {"confirmed", true}});
    const auto reply_a = call_a.get();
    const auto all_applied = [](const test_support::InvokeReply& reply, const json& edits) {
      return reply.ok() && reply.value["applied"].size() == edits.size();
    };
    EXPECT_TRUE(all_applied(reply_a, edits_a)) << label << ": " << reply_a.body.substr(0, 300);
    EXPECT_TRUE(all_applied(reply_b, edits_b) ||
                reply_b.value == "writer_busy: another copy of the program is writing to the game")
        << label << ": " << reply_b.body.substr(0, 300);
    auto listed = b->invoke("journal_list");
    ASSERT_TRUE(listed.ok());
    std::map<std::int64_t, json> rows;
    for (const json& r : listed.value) rows[r["id"]] = r;
    long missing = 0;
    for (const json& applied : reply_a.value["applied"]) {
      auto row = rows.find(applied["journal_id"]);
      if (row == rows.end() || row->second["new_raw"] != applied["new_raw"]) ++missing;
    }
    EXPECT_EQ(missing, 0) << label << ": rows A answered that the journal does not hold";
    expect_newest_rows_hold(listed.value, label);
    a->stop();
    b->stop();
    settle_and_check(tally, label);
  }
  std::printf("kill scenario %-28s runs %2d             lost bytes %ld  misstated bytes %ld\n",
              "lock file unlinked, replaced", tally.runs, tally.lost, tally.misstated);
  EXPECT_EQ(tally.lost, 0);
  EXPECT_EQ(tally.misstated, 0);
}

// A host that starts and connects while another is in the middle of an apply (held there by a
// stall at its third game write) waits for it; the other's rows end as its answer says.
TEST_F(JournalKillE2e, HostConnectingDuringAnApplyLeavesItsRowsAlone) {
  auto writer = start_host({{"TALLOWICK_TEST_STALL", "game_write:3:1200"}});
  ASSERT_TRUE(writer);
  json edits = kSingles;
  for (const json& e : kGroups) edits.push_back(e);
  auto call = std::async(std::launch::async, [&] {
    return writer->invoke("apply_edits", {{"edits", edits}, {"confirmed", true}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto second = start_host();
  ASSERT_TRUE(second);
  auto connected = second->invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  const auto answer = call.get();
  ASSERT_TRUE(answer.ok()) << answer.body;
  auto listed = second->invoke("journal_list");
  ASSERT_TRUE(listed.ok());
  std::map<std::int64_t, json> rows;
  for (const json& r : listed.value) rows[r["id"]] = r;
  ASSERT_EQ(answer.value["applied"].size(), 10u) << answer.body;
  for (const json& a : answer.value["applied"]) {
    ASSERT_TRUE(rows.count(a["journal_id"])) << a.dump();
    EXPECT_EQ(rows[a["journal_id"]]["status"], "applied");
    EXPECT_EQ(rows[a["journal_id"]]["new_raw"], a["new_raw"]);
  }
  expect_newest_rows_hold(listed.value, "connect during apply");
  EXPECT_TRUE(pending_in_file().empty());
  second->stop();
  writer->stop();
  Tally tally;
  settle_and_check(tally, "connect during apply");
  EXPECT_EQ(tally.lost + tally.misstated, 0);
}

}  // namespace
