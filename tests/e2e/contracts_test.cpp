// contracts_test.cpp — contract editing end to end: build/tallowick-host against build/fm.exe.
// contract_get against the simulator's own memory (with and without the player's address), the
// preview, apply of wage and date edits read back as raw bytes, a clause removed and put back by
// undo, conflicts, "not_confirmed", and "unsupported_build" for another build of the game.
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
using test_support::Simulator;
using test_support::TempFolder;

// Each player serves a case: Ada has every list filled, Bo has no contract, the two Cem entries
// share name and birth date although one has no contract, and Dee has plain dates for the batch
// tests. Ada's first clause leads the list because the removal test takes out entry 0. Her
// start_flags of 64 let the date tests see whether bits above the day survive a write. Changing a
// value here breaks the raw bytes expected further down.
const char* kContractsWorld = R"({
  "players": [
    {"first_name": "Ada", "last_name": "Lovelace", "birth": "1998-04-10",
     "contract": {"start": "2025-01-05", "start_flags": 64, "end": "2028-06-30", "wage_raw": 827,
                  "clauses": [{"kind": "min_release_fee", "amount": 1000, "param": 65535},
                              {"kind": "sell_on_percent", "param": 15},
                              {"kind": "min_release_fee_foreign", "amount": 2000}],
                  "competition_wins": [{"id": 7, "amount": 1000}],
                  "awards": [{"amount": 100}, {"amount": 255, "object": false}]}},
    {"first_name": "Bo", "last_name": "Free", "birth": "2001-02-03"},
    {"first_name": "Cem", "last_name": "Twin", "birth": "2000-01-01",
     "contract": {"start": "2025-07-01", "end": "2027-06-30", "wage_raw": 10}},
    {"first_name": "Cem", "last_name": "Twin", "birth": "2000-01-01"},
    {"first_name": "Dee", "last_name": "Dates", "birth": "1999-09-09",
     "contract": {"start": "2026-07-01", "end": "2029-06-30", "wage_raw": 500}}
  ]
})";

// Pairs that begin with a string make a JSON object, so this identity is an object with named
// keys. The plain three-string lists used in some calls become arrays, and the commands take both
// forms.
const json kDee = {{"first_name", "Dee"}, {"last_name", "Dates"}, {"birth", "1999-09-09"}};

// The world file and a save for the backup that precedes the first write of a run.
std::filesystem::path prepare_game_files(const std::filesystem::path& work) {
  // The returned path is handed to the simulator as its --world argument, so the file has to be
  // complete before the simulator starts.
  const auto world = work / "world.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before another process opens it.
  std::ofstream(world) << kContractsWorld;
  // The save lies below work/home, the same folder the tests pass to Host::start.
  const auto games = work / "home" / "profile" / "Documents" / "Sports Interactive" /
                     "Football Manager 27" / "games";
  // An ofstream does not create missing parent folders, so without this step the save below would
  // silently not be written.
  std::filesystem::create_directories(games);
  std::ofstream(games / "Career.fm") << "save";
  return world;
}

const json kAda = {{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"birth", "1998-04-10"}};

// Gives each test its own folder, simulator and host, so bytes written by one test cannot reach
// the next. The helpers look at a contract from two sides: raw, word and poke go straight to the
// simulator's memory, while get and call go through the host's commands. A test can therefore
// check what the host reports against what the game holds.
class ContractsE2e : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests use sim_ and host_
  // without checking them for null.
  void SetUp() override {
    const auto world = prepare_game_files(work_.path());
    auto sim = Simulator::start(work_.path(), {"--world", world.string()});
    ASSERT_TRUE(sim) << sim.error().text();
    sim_ = std::move(*sim);
    auto host = Host::start(work_.path() / "home");
    ASSERT_TRUE(host) << host.error().text();
    host_ = std::move(*host);
  }

  static std::uint64_t hex(const std::string& answer) {  // "ok 0x..."
    // Skips the three characters of "ok "; base 16 accepts the 0x prefix that follows.
    return std::stoull(answer.substr(3), nullptr, 16);
  }
  std::uint64_t ada_contract() { return hex(sim_->ask("contract Ada Lovelace 1998-04-10")); }
  std::uint64_t dee_contract() { return hex(sim_->ask("contract Dee Dates 1999-09-09")); }
  // Writes the bytes (hexadecimal) into the game as the game itself would.
  void poke(std::uint64_t addr, const std::string& bytes) {
    // The fixed text, a 16-digit address and the terminator take 24 characters, which leaves room
    // for 72 hexadecimal digits, or 36 bytes. snprintf would cut off a longer write.
    char cmd[96];
    std::snprintf(cmd, sizeof cmd, "write %llx %s", static_cast<unsigned long long>(addr),
                  bytes.c_str());
    // Two digits make one byte, so "b600ed07" has to be answered with "ok 4". A fatal failure here
    // leaves poke but not the calling test, which runs on.
    ASSERT_EQ(sim_->ask(cmd), "ok " + std::to_string(bytes.size() / 2));
  }
  std::string raw(std::uint64_t addr, std::size_t len) {
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "read %llx %zu", static_cast<unsigned long long>(addr), len);
    const std::string answer = sim_->ask(cmd);
    // A reply without the "ok " prefix is returned whole, so the simulator's own message shows up
    // in the failed comparison.
    return answer.rfind("ok ", 0) == 0 ? answer.substr(3) : answer;
  }
  std::uint64_t word(std::uint64_t addr) {
    const std::string bytes = raw(addr, 8);
    std::uint64_t v = 0;
    // The word is stored lowest byte first, so the loop starts at byte 7 and shifts the value up
    // by one byte each round. For "1002000000000000", byte 1 gives 2 and byte 0 gives 2 * 256 + 16
    // = 528.
    for (int i = 7; i >= 0; --i) v = v * 256 + std::stoul(bytes.substr(2 * i, 2), nullptr, 16);
    return v;
  }
  json get(const json& args) {
    auto reply = host_->invoke("contract_get", args);
    // A failed reply is recorded but does not stop the test; its value is still returned to the
    // caller.
    EXPECT_TRUE(reply.ok()) << reply.body;
    return reply.value;
  }
  json call(const std::string& command, const json& args) {
    auto reply = host_->invoke(command, args);
    EXPECT_TRUE(reply.ok()) << command << ": " << reply.body;
    return reply.value;
  }
  // The edits of a preview's items, each with the expected value the preview showed.
  static json confirmed_edits(const json& preview) {
    // Starts as an explicit array, so a preview without items yields an empty list instead of
    // null.
    json edits = json::array();
    for (const json& item : preview["items"]) {
      json edit = item["edit"];
      // A clause item carries the bytes of its list entry and a sig, while a wage or date item
      // carries a width and a raw number. The expected value has to take the same shape, because
      // apply compares it with what the game holds by then.
      if (item.contains("old_bytes"))
        edit["expected_old"] = {{"bytes", item["old_bytes"]}, {"sig", item["sig"]}};
      else
        edit["expected_old"] = {{"width", item["old_width"]}, {"value", item["old_raw"]}};
      edits.push_back(edit);
    }
    return edits;
  }

  // Members are destroyed in reverse order, so the host goes first, then the simulator, and the
  // folder both work in goes last.
  TempFolder work_{"contracts"};
  std::unique_ptr<Simulator> sim_;
  std::unique_ptr<Host> host_;
};

// Compares the decoded contract with the world file and the raw bytes, then tries the ways of
// naming a player.
TEST_F(ContractsE2e, ContractGetReadsTheGamesOwnMemory) {
  const json got = get({{"identity", kAda}});
  ASSERT_EQ(got["linked"], true);
  const json& c = got["contract"];
  EXPECT_EQ(c["start"], "2025-01-05");  // the flag bits above the day are not part of it
  EXPECT_EQ(c["end"], "2028-06-30");
  const std::uint64_t contract = ada_contract();
  // 827 is 0x033b, stored lowest byte first.
  EXPECT_EQ(raw(contract + 32, 4), "3b030000");  // 827
  EXPECT_EQ(c["wage_raw"], 827);
  EXPECT_EQ(c["wage"], 50000);
  const json& clauses = c["clauses"];
  // The three clauses come first, then the one competition win, then the two awards.
  ASSERT_EQ(clauses.size(), 6u);
  EXPECT_EQ(clauses[0], json({{"kind", "min_release_fee"}, {"name", "Minimum release fee"},
                              {"value", 1163}, {"unit", "money"}, {"editable", true},
                              {"removable", true}}));
  EXPECT_EQ(clauses[1]["value"], 15);
  EXPECT_EQ(clauses[2]["kind"], "min_release_fee_foreign");
  EXPECT_EQ(clauses[3]["kind"], "competition_win:7");
  EXPECT_EQ(clauses[4]["kind"].get<std::string>().rfind("award:", 0), 0u);
  // This is the award whose world entry has "object" set to false; it is still listed, under the
  // kind "unknown", rather than dropped.
  EXPECT_EQ(clauses[5]["kind"], "unknown");

  // With the address from the player list, and with an address that holds another player.
  const std::uint64_t ada = hex(sim_->ask("addr Ada Lovelace 1998-04-10"));
  const std::uint64_t bo = hex(sim_->ask("addr Bo Free 2001-02-03"));
  EXPECT_EQ(get({{"identity", kAda}, {"addr", ada}}), got);
  // The address is a hint that gets checked against the identity. With Bo's address the reply is
  // still Ada's contract, so a stale address from the player list cannot lead to another player's
  // data.
  EXPECT_EQ(get({{"identity", kAda}, {"addr", bo}}), got);
  // A player without a contract is a normal answer, not an error.
  EXPECT_EQ(get({{"identity", {"Bo", "Free", "2001-02-03"}}}), json({{"linked", false}}));

  // Having a contract does not settle which twin is meant, even though just one of them has one.
  EXPECT_EQ(host_->invoke("contract_get", {{"identity", {"Cem", "Twin", "2000-01-01"}}}).value,
            "ambiguous_identity");
  EXPECT_EQ(host_->invoke("contract_get", {{"identity", {"No", "One", "2000-01-01"}}}).value,
            "not_found");
  EXPECT_EQ(host_->invoke("contract_get", {{"identity", kAda}, {"addr", -1}}).status, 400);
}

// Follows one batch through preview, a refused apply, the apply, a repeated apply and an undo
// after the game has changed one of the values.
TEST_F(ContractsE2e, WageAndDatesAreWrittenAsRawBytesAndUndone) {
  const json edits = {{{"identity", kAda}, {"field", "wage"}, {"value", 120920}},
                      {{"identity", kAda}, {"field", "start"}, {"value", "2026-01-10"}},
                      {{"identity", kAda}, {"field", "end"}, {"value", "2030-06-30"}}};
  const json preview = call("contract_preview", {{"edits", edits}});
  ASSERT_EQ(preview["items"].size(), 3u);
  EXPECT_EQ(preview["items"][0]["old_display"], "50000");
  EXPECT_EQ(preview["items"][0]["written_display"], "120920");
  // A date is one 32-bit number with the year in the upper half and the day of the year in the low
  // 9 bits, with flags above the day. 64 << 9 is 0x8000, plus day 5 gives 0x8005, below 2025 =
  // 0x07E9.
  EXPECT_EQ(preview["items"][1]["old_raw"], 0x07E9'8005);  // flags 64 << 9 above day 5

  EXPECT_EQ(host_->invoke("contract_apply", {{"edits", edits}, {"confirmed", false}}).value,
            "not_confirmed");
  // The refusal comes before the backup step, so an unconfirmed call leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(host_->data_dir() / "backups"));

  const json applied =
      call("contract_apply", {{"edits", confirmed_edits(preview)}, {"confirmed", true}});
  ASSERT_EQ(applied["applied"].size(), 3u) << applied.dump();
  EXPECT_TRUE(std::filesystem::exists(applied["backup_path"].get<std::string>()));
  const std::uint64_t contract = ada_contract();
  // By the two wages seen here a raw unit is worth about 60.46: 827 reads as 50000, and 120920 is
  // stored as 2000, which is 0x07d0.
  EXPECT_EQ(raw(contract + 32, 4), "d0070000");      // 2000
  EXPECT_EQ(raw(contract + 68, 4), "0a80ea07");      // day 10 with the flags kept, 2026
  EXPECT_EQ(raw(contract + 72, 4), "b500ee07");      // day 181, 2030

  // The same edits again: the game holds them now.
  const json again =
      call("contract_apply", {{"edits", confirmed_edits(preview)}, {"confirmed", true}});
  // These edits still expect the old values, such as 827 for the wage, yet they are skipped rather
  // than failed as stale. A value that already equals the new one counts as unchanged, whatever
  // the preview showed.
  ASSERT_EQ(again["skipped"].size(), 3u);
  EXPECT_EQ(again["skipped"][0]["reason"], "unchanged");

  // The game changes the end on its own: undo restores the others and reports the end.
  ASSERT_EQ(sim_->ask("write " + [&] {
              char a[32];
              std::snprintf(a, sizeof a, "%llx", static_cast<unsigned long long>(contract + 72));
              return std::string(a);
            }() + " b600ee07"), "ok 4");
  json ids = json::array();
  for (const json& a : applied["applied"]) ids.push_back(a["journal_id"]);
  EXPECT_EQ(host_->invoke("contract_undo", {{"entryIds", ids}, {"confirmed", false}}).value,
            "not_confirmed");
  const json undone = call("contract_undo", {{"entryIds", ids}, {"confirmed", true}});
  EXPECT_EQ(undone["restored"].size(), 2u) << undone.dump();
  ASSERT_EQ(undone["conflicts"].size(), 1u);
  // Undo expects to find what the apply wrote, day 181 of 2030. It finds day 182, the game's own
  // later change, and reports a conflict.
  EXPECT_EQ(undone["conflicts"][0]["expected_raw"], 181 + (2030 << 16));
  EXPECT_EQ(undone["conflicts"][0]["current_raw"], 182 + (2030 << 16));
  EXPECT_EQ(raw(contract + 32, 4), "3b030000");
  // The old start comes back with its flags: 0x8005 and 2025 = 0x07e9, lowest bytes first.
  EXPECT_EQ(raw(contract + 68, 4), "0580e907");
}

// Covers two dates that depend on each other. Both orders of the batch are tried, since the result
// must not depend on which edit comes first.
TEST_F(ContractsE2e, DatesAreAppliedAsPreviewedAndOnlyWithTheirCompanion) {
  // The contract runs from 2026-07-01 to 2029-06-30; the batch moves it to 2030-01-01 to
  // 2031-06-30, each new date judged against the other one of the batch.
  const std::uint64_t contract = dee_contract();
  const std::string start_before = "b600ea07", end_before = "b500ed07";
  ASSERT_EQ(raw(contract + 68, 4), start_before);
  ASSERT_EQ(raw(contract + 72, 4), end_before);
  const json start = {{"identity", kDee}, {"field", "start"}, {"value", "2030-01-01"}};
  const json end = {{"identity", kDee}, {"field", "end"}, {"value", "2031-06-30"}};
  // The new start, 2030-01-01, lies after the contract's present end, 2029-06-30. It is valid only
  // against the end in the same batch, so a check against the game's current end would refuse it.
  for (const json& edits : {json{start, end}, json{end, start}}) {
    const json preview = call("contract_preview", {{"edits", edits}});
    ASSERT_EQ(preview["items"].size(), 2u);
    EXPECT_EQ(preview["items"][0]["resolved"], true) << preview.dump();
    EXPECT_EQ(preview["items"][1]["resolved"], true) << preview.dump();
    const json applied =
        call("contract_apply", {{"edits", confirmed_edits(preview)}, {"confirmed", true}});
    ASSERT_EQ(applied["applied"].size(), 2u) << applied.dump();
    EXPECT_EQ(raw(contract + 68, 4), "0100ee07");  // day 1, 2030
    EXPECT_EQ(raw(contract + 72, 4), "b500ef07");  // day 181, 2031
    json ids = json::array();
    for (const json& a : applied["applied"]) ids.push_back(a["journal_id"]);
    // The undo puts the first dates back, so the second order starts from the same contract as the
    // first.
    ASSERT_EQ(call("contract_undo", {{"entryIds", ids}, {"confirmed", true}})["restored"].size(),
              2u);
    ASSERT_EQ(raw(contract + 68, 4), start_before);
  }

  // The game moves the end after the preview: the end fails its check, and the start, judged
  // against the end of the batch, fails too (written back when it was written first), leaving
  // the game's start as it was and no row.
  for (const json& edits : {json{start, end}, json{end, start}}) {
    const json preview = call("contract_preview", {{"edits", edits}});
    // The poke has to come after the preview, so that the end expected by the edits, day 181, no
    // longer matches day 182 in the game.
    poke(contract + 72, "b600ed07");  // 2029-07-01
    const json rows_before = call("journal_list", {{"sessionId", nullptr}});
    const json applied =
        call("contract_apply", {{"edits", confirmed_edits(preview)}, {"confirmed", true}});
    EXPECT_TRUE(applied["applied"].empty()) << applied.dump();
    ASSERT_EQ(applied["failed"].size(), 2u) << applied.dump();
    // The reason is chosen by the field of each failed edit and not by its position, because the
    // batch runs in both orders.
    for (const json& failed : applied["failed"])
      EXPECT_EQ(failed["reason"], failed["edit"]["field"] == "start"
                                      ? "stale_or_mismatch: companion date not applied"
                                      : "stale_or_mismatch: value changed since preview");
    EXPECT_EQ(raw(contract + 68, 4), start_before);
    EXPECT_EQ(raw(contract + 72, 4), "b600ed07");
    // Equal listings show that the failed batch left no journal row, not even for a start that was
    // written and then written back.
    EXPECT_EQ(call("journal_list", {{"sessionId", nullptr}}), rows_before);
    // Restores the end, so the preview of the second order sees the original value again.
    poke(contract + 72, end_before);
  }
}

TEST_F(ContractsE2e, AClauseIsRemovedAndPutBackByUndo) {
  const std::uint64_t contract = ada_contract();
  // The word at +104 is the address of the first clause entry. Entries are 8 bytes each, so Ada's
  // three clauses fill the 24 bytes read below.
  const std::uint64_t begin = word(contract + 104);
  const std::string list_before = raw(begin, 24);
  const json remove = {{{"identity", kAda}, {"field", "clause:min_release_fee#0"},
                        {"value", nullptr}, {"op", "remove"}}};
  const json preview = call("contract_preview", {{"edits", remove}});
  EXPECT_EQ(preview["items"][0]["old_display"], "Minimum release fee: 1163");
  // 16 hexadecimal digits are 8 bytes, the first entry alone.
  EXPECT_EQ(preview["items"][0]["old_bytes"], list_before.substr(0, 16));

  const json applied =
      call("contract_apply", {{"edits", confirmed_edits(preview)}, {"confirmed", true}});
  ASSERT_EQ(applied["applied"].size(), 1u) << applied.dump();
  EXPECT_EQ(applied["applied"][0]["op"], "remove");
  // Two entries of 8 bytes remain, so the list now ends at begin + 16.
  EXPECT_EQ(word(contract + 112), begin + 16);
  EXPECT_EQ(word(contract + 120), begin + 16);
  // The two later entries move to the front and the freed last 8 bytes are zeroed. The list stays
  // at the same address, which lets the undo check compare the same 24 bytes.
  EXPECT_EQ(raw(begin, 24), list_before.substr(16) + std::string(16, '0'));
  EXPECT_EQ(get({{"identity", kAda}})["contract"]["clauses"][0]["kind"], "sell_on_percent");
  // The row the journal listing shows: the removed clause, the game process written to.
  const json rows = call("journal_list", {{"sessionId", applied["session_id"]}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["field_kind"], "contract_field");
  EXPECT_EQ(rows[0]["op"], "remove");
  EXPECT_EQ(rows[0]["item_clause"]["kind"], "min_release_fee");
  EXPECT_EQ(rows[0]["proc_pid"], sim_->pid());

  const json undone = call("contract_undo",
                           {{"entryIds", json::array({applied["applied"][0]["journal_id"]})}, {"confirmed", true}});
  ASSERT_EQ(undone["restored"].size(), 1u) << undone.dump();
  // This is the raw amount from the world file, which the preview displayed as 1163.
  EXPECT_EQ(undone["restored"][0]["restored_raw"], 1000);
  // The clause returns to its old place at the front, not to the end of the list.
  EXPECT_EQ(raw(begin, 24), list_before);
  EXPECT_EQ(word(contract + 120), begin + 24);
  const json twice = call("contract_undo",
                          {{"entryIds", json::array({applied["applied"][0]["journal_id"]})}, {"confirmed", true}});
  // A second undo of the same row is a successful call that lists the row as failed; it does not
  // insert the clause again.
  EXPECT_EQ(twice["failed"][0]["reason"], "already undone");
}

// Starts its own processes instead of using the fixture, whose SetUp launches the simulator
// without a --build argument.
TEST(ContractsE2eBuild, AnotherBuildIsReadButNotWritten) {
  TempFolder work("contracts-build");
  const auto world = prepare_game_files(work.path());
  auto sim = Simulator::start(work.path(), {"--world", world.string(), "--build", "27.0.0+1"});
  ASSERT_TRUE(sim) << sim.error().text();
  auto host = Host::start(work.path() / "home");
  ASSERT_TRUE(host) << host.error().text();
  EXPECT_EQ((*host)->invoke("contract_get", {{"identity", kAda}}).value["linked"], true);
  const json edits = {{{"identity", kAda}, {"field", "wage"}, {"value", 120920}}};
  EXPECT_EQ((*host)->invoke("contract_preview", {{"edits", edits}}).value["items"][0]["resolved"],
            true);
  // The call is confirmed, so the refusal can only come from the build. The edits carry no
  // expected value, and the build is still the reason given.
  EXPECT_EQ((*host)->invoke("contract_apply", {{"edits", edits}, {"confirmed", true}}).value,
            "unsupported_build");
  // No apply has succeeded in this test, so there is no edit to undo; the build is refused before
  // the id matters.
  EXPECT_EQ((*host)->invoke("contract_undo", {{"entryIds", json::array({1})}, {"confirmed", true}}).value,
            "unsupported_build");
  (*sim)->stop();
  // Even an empty batch needs the game: the answer is the attach failure, not an empty preview.
  EXPECT_EQ((*host)->invoke("contract_preview", {{"edits", json::array()}}).value, "not_connected");
  EXPECT_EQ((*host)->invoke("contract_get", {{"identity", kAda}}).value, "not_connected");
}

}  // namespace
