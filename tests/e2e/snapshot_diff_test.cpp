// snapshot_diff_test.cpp — the snapshot comparison commands end to end through
// build/tallowick-host: snapshots are written straight into the host's snapshots.db, then
// snapshot_diff (answer shape, paging and its cap, errors and their order, argument refusals),
// snapshot_diff_export (the file, its columns, export_failed) and snapshot_diff_player.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fm_core/game_link/player.hpp"
#include "fm_core/storage/snapshot_rows.hpp"
#include "fm_core/storage/snapshot_store.hpp"
#include "support/e2e_process.hpp"

namespace {

using nlohmann::json;
using test_support::Host;
using test_support::key_order;
using test_support::TempFolder;

// Builds a record whose identity and club follow from n alone, so two calls with the same n and a
// different ca give the same identity with a changed ability. Adding 1000 keeps the names four
// digits wide, so text order matches n: L1000 for 0, L1239 for 239.
fm_core::Player player(int n, int ca) {
  fm_core::Player p;
  p.first_name = "P" + std::to_string(1000 + n);
  p.last_name = "L" + std::to_string(1000 + n);
  p.birth = "2001-02-03";
  p.club = "FC;" + std::to_string(n % 3);
  p.ca = ca;
  p.pa = 150;
  p.est_value = 1000;
  p.attrs.assign(fm_core::kAttributeCount, 10);
  return p;
}

// Each test gets its own fixture object, hence its own home folder, host and pair of snapshots;
// nothing written by one test reaches another.
class SnapshotDiffE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here makes gtest skip the test body, so the tests can use host_ without
    // checking it.
    auto host = Host::start(home_.path());
    ASSERT_TRUE(host.has_value()) << host.error().text();
    host_ = std::move(*host);
    auto db = fm_core::open_snapshot_store(host_->data_dir() / "snapshots.db");
    ASSERT_TRUE(db.has_value());
    // a: 250 players; b: the same with the first 240 grown by 10, one new player and one new
    // identity stored twice.
    std::vector<fm_core::Player> before, after;
    for (int n = 0; n < 250; ++n) {
      before.push_back(player(n, 100));
      // Only n below 240 goes from 100 to 110; the last ten stay identical and must not count as
      // changed.
      after.push_back(player(n, n < 240 ? 100 + 10 : 100));
    }
    after.push_back(player(900, 80));
    after.push_back(player(901, 80));
    after.push_back(player(901, 81));
    // Snapshot a carries the later date and a different build string from b, which is what
    // produces both warnings checked below.
    auto a = fm_core::insert_snapshot(db->get(), before, "a", "2027-08-01", "27.0.1", 1, false);
    auto b = fm_core::insert_snapshot(db->get(), after, "b", "2027-07-01", "27.0.2", 2, false);
    ASSERT_TRUE(a && b);
    a_ = a->id;
    b_ = b->id;
  }

  // Not usable for snapshot_diff_player, which takes an identity in place of q.
  test_support::InvokeReply diff(json q, const char* command = "snapshot_diff") {
    return host_->invoke(command, {{"a", a_}, {"b", b_}, {"q", std::move(q)}});
  }

  // Declared before host_, so it is destroyed after it: the host goes away before its folder does.
  TempFolder home_{"snapshot_diff_home"};
  std::unique_ptr<Host> host_;
  std::int64_t a_ = 0, b_ = 0;
};

TEST_F(SnapshotDiffE2e, PagesTheRowsOfOneTab) {
  // With no limit given the answer holds no rows, yet total and counts still cover the whole
  // comparison.
  auto empty = diff({{"tab", "changed"}});
  ASSERT_TRUE(empty.ok()) << empty.body;
  // Order is read from the raw body because nlohmann::json sorts object keys when it parses; the
  // counts check below searches the text for the same reason.
  EXPECT_EQ(key_order(empty.body),
            (std::vector<std::string>{"total", "rows", "counts", "warnings"}));
  EXPECT_EQ(empty.value["total"], 240);
  EXPECT_EQ(empty.value["rows"], json::array());
  EXPECT_NE(empty.body.find(R"("counts":{"changed":240,"added":1,"removed":0,"ambiguous":1})"),
            std::string::npos)
      << empty.body;
  EXPECT_EQ(empty.value["warnings"], json::parse(R"(["build_mismatch","date_backwards"])"));

  // A limit of 500 is cut to 200. Offset 190 with limit 50 ends exactly at the last row, 239
  // leaves one row, and an offset at or past 240 succeeds with an empty page and an unchanged
  // total.
  const struct {
    std::uint64_t offset, limit;
    std::size_t size;
    const char* first;
  } pages[] = {
      {0, 500, 200, "L1000"}, {190, 50, 50, "L1190"}, {239, 5, 1, "L1239"},
      {240, 5, 0, ""},        {1000, 5, 0, ""},
  };
  for (const auto& p : pages) {
    auto page = diff({{"tab", "changed"}, {"offset", p.offset}, {"limit", p.limit}});
    ASSERT_TRUE(page.ok()) << page.body;
    EXPECT_EQ(page.value["total"], 240);
    ASSERT_EQ(page.value["rows"].size(), p.size) << p.offset;
    if (p.size > 0) {
      EXPECT_EQ(page.value["rows"][0]["last_name"], p.first);
    }
  }

  auto added = diff({{"tab", "added"}, {"limit", 10}});
  ASSERT_TRUE(added.ok());
  // n = 900 gives P1900 and, as 900 % 3 is 0, club FC;0. Values from side a and the deltas are
  // null, while team_changed and changed_attrs stay false and 0.
  EXPECT_NE(added.body.find(
                R"({"first_name":"P1900","last_name":"L1900","birth":"2001-02-03","team_a":null,)"
                R"("team_b":"FC;0","team_changed":false,"ca_a":null,"ca_b":80,"ca_delta":null,)"
                R"("pa_a":null,"pa_b":150,"pa_delta":null,"value_delta":null,"changed_attrs":0,)"
                R"("count_a":null,"count_b":null})"),
            std::string::npos)
      << added.body;
}

TEST_F(SnapshotDiffE2e, ErrorsAndRefusals) {
  // The first two cases also carry a bad tab, which pins the order: same_snapshot and not_found
  // win over invalid_tab. The literal ids 1 and 2 rely on a fresh store numbering its snapshots
  // from 1.
  const struct {
    json args;
    const char* answer;
  } cases[] = {
      {{{"a", 1}, {"b", 1}, {"q", {{"tab", "x"}}}}, "same_snapshot"},
      {{{"a", 1}, {"b", 99}, {"q", {{"tab", "x"}}}}, "not_found"},
      {{{"a", 1}, {"b", 2}, {"q", {{"tab", "Changed"}}}}, "invalid_tab"},
      {{{"a", 1}, {"b", 2}, {"q", {{"tab", "changed"}, {"desc", nullptr}}}},
       "invalid args `q` for command `snapshot_diff`: invalid type: null, expected a boolean"},
      {{{"a", 1}, {"b", 2}, {"q", {{"text", "x"}}}},
       "invalid args `q` for command `snapshot_diff`: missing field `tab`"},
  };
  for (const auto& c : cases) {
    auto reply = host_->invoke("snapshot_diff", c.args);
    EXPECT_FALSE(reply.ok()) << c.args.dump();
    EXPECT_EQ(reply.value, c.answer) << c.args.dump();
  }
  // Unknown fields in q are accepted, and a tab without rows is still a success.
  auto ignored = diff({{"tab", "removed"}, {"unknown", 1}});
  EXPECT_TRUE(ignored.ok()) << ignored.body;
}

TEST_F(SnapshotDiffE2e, ExportsAllMatchingRows) {
  auto written = diff({{"tab", "ambiguous"}, {"limit", 1}}, "snapshot_diff_export");
  ASSERT_TRUE(written.ok()) << written.body;
  EXPECT_EQ(key_order(written.body), (std::vector<std::string>{"path", "rows"}));
  // The identity is stored twice in b but makes one row, with the copies reported in count_b.
  EXPECT_EQ(written.value["rows"], 1);
  const std::filesystem::path path = written.value["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), host_->data_dir() / "exports");
  EXPECT_EQ(path.filename().string().substr(0, 10), "da27-diff-");
  // Binary mode keeps the \r\n endings from being translated on Windows.
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Nulls become empty fields while zeros are written out, so the row ends 0;0;2. The byte order
  // mark needs its own literal: the f of first_name is a hex digit and would be read as part of
  // \xBF.
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "first_name;last_name;birth;team_a;team_b;ca_a;ca_b;ca_delta;pa_a;pa_b;pa_delta;"
            "value_delta;changed_attrs;count_a;count_b\r\n"
            "P1901;L1901;2001-02-03;;;;;;;;;;0;0;2\r\n");

  // The text filter narrows the 240 changed rows to the single one with n = 239.
  auto changed = diff({{"tab", "changed"}, {"text", "P1239"}}, "snapshot_diff_export");
  ASSERT_TRUE(changed.ok()) << changed.body;
  EXPECT_EQ(changed.value["rows"], 1);

  // A plain file now takes the folder's name, so the export has nowhere to write.
  std::filesystem::remove_all(host_->data_dir() / "exports");
  { std::ofstream(host_->data_dir() / "exports") << "x"; }
  EXPECT_EQ(diff({{"tab", "changed"}}, "snapshot_diff_export").value, "export_failed");
}

TEST_F(SnapshotDiffE2e, OnePlayerSideBySide) {
  auto one = host_->invoke(
      "snapshot_diff_player",
      {{"a", a_},
       {"b", b_},
       {"identity", {{"first_name", "P1000"}, {"last_name", "L1000"}, {"birth", "2001-02-03"}}}});
  ASSERT_TRUE(one.ok()) << one.body;
  EXPECT_EQ(one.value["ca_a"], 100);
  EXPECT_EQ(one.value["ca_b"], 110);
  // The full attribute list comes back although every attribute is 10 on both sides.
  EXPECT_EQ(one.value["attrs"].size(), 62u);
  // Three plain strings form a JSON array, so this call passes the identity by position, where the
  // one above used named fields.
  auto twice =
      host_->invoke("snapshot_diff_player",
                    {{"a", a_}, {"b", b_}, {"identity", {"P1901", "L1901", "2001-02-03"}}});
  EXPECT_EQ(twice.value, "ambiguous_identity");
}

}  // namespace
