// editing_test.cpp — attribute editing end to end: build/tallowick-host writing into
// build/fm.exe. Preview, apply with the bytes read back from the simulator, a CA group with its
// derived PA, the skipped and failed reasons, the run's save backup from the simulator's saves
// folder, the journal listing, undo (and its refusal of a row written to an earlier run of the
// game), and the refusals "not_confirmed", "not_connected", "unsupported_build", "backup_failed".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Runs attribute editing across two real processes and checks results from both sides: the host's
// reply, and bytes the simulator reads from its own memory. The fixture writes this world to a
// temporary folder, starts the simulator on it and starts a host whose home lies in the same
// folder. One test follows a set of edits through preview, apply, journal and undo, then restarts
// the simulator to see an older row refused. The other sends edits under conditions that must stop
// them.
const json kEditingWorld = {
    {"players",
     {{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"birth", "1998-04-10"}, {"ca", 120},
       {"pa", 120}},
      {{"first_name", "Bob"}, {"last_name", "Stone"}, {"birth", "1990-01-02"}}}}};

json edit(const std::string& first, const std::string& last, const std::string& birth,
          const std::string& attr, int display) {
  return {{"first_name", first}, {"last_name", last}, {"birth", birth}, {"attr", attr},
          {"display", display}};
}
json ada(const std::string& attr, int display) {
  return edit("Ada", "Lovelace", "1998-04-10", attr, display);
}
json bob(const std::string& attr, int display) {
  return edit("Bob", "Stone", "1990-01-02", attr, display);
}

class EditingE2e : public ::testing::Test {
 protected:
  // Writes the same world again on each call, so a second call in one test gives a new process
  // with unedited values. A failed start is recorded by EXPECT and returned as null, since ASSERT
  // cannot be used in a function that returns a value; callers must assert the pointer.
  std::unique_ptr<Simulator> start_sim(std::vector<std::string> extra = {}) {
    const auto world = work_.path() / "world.json";
    std::ofstream(world) << kEditingWorld.dump();
    std::vector<std::string> args = {"--world", world.string(), "--saves", games_dir().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = Simulator::start(work_.path(), args);
    EXPECT_TRUE(sim.has_value()) << sim.error().text();
    return sim ? std::move(*sim) : nullptr;
  }
  std::unique_ptr<Host> start_host(const std::string& home = "home") {
    auto host = Host::start(work_.path() / home);
    EXPECT_TRUE(host.has_value()) << host.error().text();
    return host ? std::move(*host) : nullptr;
  }
  // These saves lie under the home named "home", which is start_host's default. A host started
  // with another name has a separate profile without them.
  std::filesystem::path games_dir() const {
    return work_.path() / "home" / "profile" / "Documents" / "Sports Interactive" /
           "Football Manager 27" /
           "games";
  }
  // One byte of the named player's object, read by the simulator itself.
  static int byte_of(Simulator& sim, const std::string& who, std::uint64_t offset) {
    // The three skipped characters are "ok "; stoull in base 16 accepts the 0x that follows. An
    // object at 0x1000 with offset 353 (0x161) gives the command "read 1161 1", and a reply of "ok
    // 3c" is returned as 60.
    const std::string addr = sim.ask("addr " + who);
    EXPECT_EQ(addr.rfind("ok 0x", 0), 0u) << addr;
    const std::uint64_t base = std::stoull(addr.substr(3), nullptr, 16);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(base + offset));
    const std::string got = sim.ask(std::string("read ") + hex + " 1");
    EXPECT_EQ(got.rfind("ok ", 0), 0u) << got;
    return std::stoi(got.substr(3), nullptr, 16);
  }

  TempFolder work_{"editing"};
};

constexpr const char* kEditingAda = "Ada Lovelace 1998-04-10";
constexpr const char* kBob = "Bob Stone 1990-01-02";

TEST_F(EditingE2e, PreviewApplyListAndUndo) {
  auto sim = start_sim();
  auto host = start_host();
  ASSERT_TRUE(sim && host);

  auto preview = host->invoke(
      "preview_apply", {{"edits", {ada("finishing", 15), ada("finishing", 25), bob("left_foot", 10)}}});
  ASSERT_TRUE(preview.ok()) << preview.body;
  const json& items = preview.value["items"];
  EXPECT_EQ(items[0]["resolved"], true);
  EXPECT_EQ(items[0]["old_display"], 10);
  EXPECT_EQ(items[0]["new_display"], 15);
  EXPECT_EQ(items[1]["error"], "out_of_range");
  EXPECT_TRUE(items[1]["old_display"].is_null());
  EXPECT_EQ(items[2]["warnings"], json({"weak_both_feet"}));

  // Ada starts with ca and pa both at 120, so a ca of 130 would pass her pa, which has to rise
  // with it. The unknown attribute sits between valid edits to show that it is skipped without
  // stopping them.
  const json edits = {bob("finishing", 12), bob("speed", 5),
                      ada("finishing", 15),
                      {{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"birth", "1998-04-10"},
                       {"kind", "ca"}, {"value", 130}}};
  auto refused = host->invoke("apply_edits", {{"edits", edits}, {"confirmed", false}});
  EXPECT_EQ(refused.value, "not_confirmed");
  EXPECT_FALSE(std::filesystem::exists(host->data_dir() / "backups"));

  auto applied = host->invoke("apply_edits", {{"edits", edits}, {"confirmed", true}});
  ASSERT_TRUE(applied.ok()) << applied.body;
  // The order is taken from the raw body, because a parsed json object keeps its keys sorted and
  // would lose it.
  EXPECT_EQ(key_order(applied.body),
            (std::vector<std::string>{"session_id", "applied", "skipped", "failed", "groups",
                                      "apply_id", "backup_path"}));
  const json& a = applied.value;
  ASSERT_EQ(a["applied"].size(), 4u) << applied.body;  // Bob, then Ada's finishing, ca, derived pa
  EXPECT_EQ(a["skipped"][0]["reason"], "unknown attribute 'speed'");
  EXPECT_EQ(a["groups"][0]["status"], "applied");
  EXPECT_TRUE(a["groups"][0]["failed"].is_null());
  EXPECT_EQ(a["applied"][3]["edit"]["kind"], "pa");
  // The stored byte is five times the displayed value here: 12 becomes 60 and 15 becomes 75. The
  // ca and pa bytes at 612 and 614 hold their values unscaled.
  EXPECT_EQ(byte_of(*sim, kBob, 353), 60);
  EXPECT_EQ(byte_of(*sim, kEditingAda, 353), 75);
  EXPECT_EQ(byte_of(*sim, kEditingAda, 612), 130);
  EXPECT_EQ(byte_of(*sim, kEditingAda, 614), 130);
  const std::filesystem::path backup = a["backup_path"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), host->data_dir() / "backups");
  EXPECT_EQ(backup.extension(), ".fm");
  EXPECT_TRUE(std::filesystem::exists(backup));

  auto listed = host->invoke("journal_list", {{"sessionId", a["session_id"]}});
  ASSERT_TRUE(listed.ok()) << listed.body;
  ASSERT_EQ(listed.value.size(), 4u);
  EXPECT_EQ(listed.value[0]["proc_pid"], sim->pid());
  EXPECT_EQ(listed.value[0]["apply_id"], a["apply_id"]);
  EXPECT_EQ(listed.value[2]["field_kind"], "ca_pa");

  // The indexes rely on the order of the applied rows: 0 is Bob, 1 to 3 are Ada's finishing, ca
  // and derived pa. Only ca is named for Ada, yet undo must restore her whole group, or her pa
  // would stay at 130 beside a ca of 120.
  const std::int64_t bob_row = a["applied"][0]["journal_id"];
  const std::int64_t ca_row = a["applied"][2]["journal_id"];
  auto undone = host->invoke("undo", {{"entryIds", {bob_row, ca_row}}, {"confirmed", true}});
  ASSERT_TRUE(undone.ok()) << undone.body;
  EXPECT_EQ(key_order(undone.body),
            (std::vector<std::string>{"restored", "conflicts", "failed", "groups"}));
  EXPECT_EQ(undone.value["restored"].size(), 4u) << undone.body;  // the whole group and Bob
  EXPECT_EQ(undone.value["groups"][0]["status"], "restored");
  EXPECT_EQ(byte_of(*sim, kBob, 353), 50);
  EXPECT_EQ(byte_of(*sim, kEditingAda, 612), 120);
  EXPECT_EQ(byte_of(*sim, kEditingAda, 614), 120);
  EXPECT_EQ(byte_of(*sim, kEditingAda, 353), 50);

  // A second apply of the run reuses the backup; its row is refused once the game restarted.
  auto again = host->invoke("apply_edits", {{"edits", {bob("pace", 15)}}, {"confirmed", true}});
  ASSERT_TRUE(again.ok()) << again.body;
  EXPECT_EQ(again.value["backup_path"], a["backup_path"]);
  EXPECT_NE(again.value["apply_id"], a["apply_id"]);
  // The stop has to come first: the assignment below starts the new simulator before it releases
  // the old one, so two games would run at once. The host stays up, and its journal row still
  // names the old process.
  sim->stop();
  sim = start_sim();
  ASSERT_TRUE(sim);
  auto stale = host->invoke(
      "undo", {{"entryIds", {again.value["applied"][0]["journal_id"]}}, {"confirmed", true}});
  ASSERT_TRUE(stale.ok()) << stale.body;
  EXPECT_EQ(stale.value["failed"][0]["reason"],
            "stale_or_mismatch: written to another game process");
}

TEST_F(EditingE2e, RefusalsBeforeAnyWrite) {
  auto host = start_host();
  ASSERT_TRUE(host);
  // json::array is spelled out because a single json in braces may become a copy of that object
  // instead of a one-element array, depending on the compiler.
  const json edits = json::array({bob("finishing", 12)});
  EXPECT_EQ(host->invoke("apply_edits", {{"edits", edits}, {"confirmed", true}}).value,
            "not_connected");
  EXPECT_EQ(host->invoke("preview_apply", {{"edits", edits}}).value, "not_connected");
  // Even an empty list of rows gets this answer, so the missing game is reported before the list
  // matters.
  EXPECT_EQ(host->invoke("undo", {{"entryIds", json::array()}, {"confirmed", true}}).value,
            "not_connected");
  EXPECT_FALSE(std::filesystem::exists(host->data_dir() / "backups"));

  {
    // The attach check and the backup come first; the engine then refuses the build.
    auto sim = start_sim({"--build", "27.0.0+1"});
    ASSERT_TRUE(sim);
    EXPECT_EQ(host->invoke("apply_edits", {{"edits", edits}, {"confirmed", true}}).value,
              "unsupported_build");
    EXPECT_EQ(byte_of(*sim, kBob, 353), 50);
  }
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto bare = start_host("bare-home");  // its USERPROFILE holds no saves
  ASSERT_TRUE(bare);
  // The simulator's saves still lie in the other home, so this host has no save to copy. Without a
  // backup the edit must not be written, which the unchanged 50 below confirms.
  EXPECT_EQ(bare->invoke("apply_edits", {{"edits", edits}, {"confirmed", true}}).value,
            "backup_failed");
  EXPECT_EQ(byte_of(*sim, kBob, 353), 50);
}

}  // namespace
