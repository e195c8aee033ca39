// journal_entry_test.cpp — journal rows read back strictly, their derived unit and display
// values, the item clause of a removal row, and the listing's keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "edit_game.hpp"
#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/journal_entry.hpp"

namespace {

void insert(fm_core::Journal& j, const std::string& values) {
  const std::string sql =
      "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
      "status, field_kind, width, group_id, op, item_bytes, proc_pid, proc_started, apply_id) "
      "VALUES (" + values + ")";
  ASSERT_TRUE(fm_core::sqlite_exec(j.db(), sql)) << values;
}

TEST(JournalEntry, RowsReadBackWithUnitsWidthsAndClauses) {
  auto j = edit_test::temp_journal("entry");
  insert(j, "'s1', 5, 'A', 'B', '2000-01-01', 'pace', 50, 60, 'applied', 'attr', 4, NULL, NULL, NULL, 7, 9, 'a1'");
  insert(j, "'s1', 5, 'A', 'B', '2000-01-01', 'loyalty', 5, 6, 'applied', 'personality', 4, NULL, NULL, NULL, NULL, NULL, NULL");
  insert(j, "'s2', 5, 'A', 'B', '2000-01-01', 'wage', 1000, 2000, 'applied', 'contract_field', 4, NULL, NULL, NULL, NULL, NULL, NULL");
  insert(j, "'s2', 5, 'A', 'B', '2000-01-01', 'clause:min_release_fee_expiry#0', 3, 4, 'applied', 'contract_field', 4, NULL, NULL, NULL, NULL, NULL, NULL");
  insert(j, "'s2', 5, 'A', 'B', '2000-01-01', 'clause:award:x#1', 100, 0, 'applied', 'contract_field', 4, NULL, 'remove', 'zz00000000000000', NULL, NULL, NULL");
  insert(j, "'s2', 5, 'A', 'B', '2000-01-01', 'start', 1, 2, 'applied', 'contract_field', 4, NULL, NULL, NULL, NULL, NULL, NULL");

  auto all = fm_core::journal_rows(j, std::nullopt);
  ASSERT_TRUE(all) << all.error().text();
  ASSERT_EQ(all->size(), 6u);
  const auto& rows = *all;
  EXPECT_EQ(rows[0].width, 1);  // an attr row reads 1 whatever the column holds
  EXPECT_EQ(rows[1].width, 4);
  EXPECT_EQ(rows[0].field, "pace");
  EXPECT_EQ(rows[2].unit, "money");
  EXPECT_EQ(rows[2].old_value, 60460.0);
  EXPECT_EQ(rows[3].unit, "date");
  EXPECT_EQ(rows[3].new_value, 4.0);
  EXPECT_EQ(rows[4].unit, std::nullopt);  // a removal row has no unit
  EXPECT_EQ(rows[4].item_clause, std::nullopt);  // "zz" is no hex pair
  EXPECT_EQ(rows[5].unit, std::nullopt);
  EXPECT_EQ(fm_core::journal_rows(j, std::string("s1"))->size(), 2u);
  EXPECT_TRUE(fm_core::journal_rows(j, std::string(""))->empty());
  // A row whose write is under way, or waits for a settle, is listed in its run and in all,
  // marked "pending": true; the other rows carry no such key.
  ASSERT_TRUE(fm_core::sqlite_exec(j.db(), "UPDATE journal SET pending = 'apply' WHERE id = 1"));
  ASSERT_TRUE(fm_core::sqlite_exec(j.db(), "UPDATE journal SET pending = 'undo' WHERE id = 4"));
  for (const auto& run : {std::optional<std::string>("s1"), std::optional<std::string>()}) {
    auto waiting = fm_core::journal_rows(j, run);
    ASSERT_TRUE(waiting) << waiting.error().text();
    const auto waiting_json = nlohmann::json::parse(fm_core::journal_list_json(*waiting));
    ASSERT_EQ(waiting_json.size(), run ? 2u : 6u);
    for (const auto& row : waiting_json) {
      const bool pending = row["id"] == 1 || row["id"] == 4;
      EXPECT_EQ(row.value("pending", false), pending) << row.dump();
      EXPECT_EQ(row.contains("pending"), pending) << row.dump();
    }
  }
  ASSERT_TRUE(fm_core::sqlite_exec(j.db(), "UPDATE journal SET pending = NULL"));

  const auto listed = nlohmann::json::parse(fm_core::journal_list_json(rows));
  EXPECT_FALSE(listed[0].contains("unit"));
  EXPECT_FALSE(listed[0].contains("op"));
  EXPECT_EQ(listed[0]["apply_id"], "a1");
  EXPECT_TRUE(listed[1]["proc_pid"].is_null());
  EXPECT_TRUE(listed[1]["group_id"].is_null());
  EXPECT_EQ(listed[4]["op"], "remove");
  EXPECT_NE(fm_core::journal_list_json(rows).find("\"old_value\":60460.0"), std::string::npos);

  // One unreadable row fails the whole listing; a missing id is its own outcome.
  ASSERT_TRUE(fm_core::sqlite_exec(j.db(), "UPDATE journal SET old_raw = -1 WHERE id = 2"));
  EXPECT_FALSE(fm_core::journal_rows(j, std::nullopt));
  EXPECT_FALSE(fm_core::journal_get_entry(j, 2));
  auto none = fm_core::journal_get_entry(j, 99);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(JournalEntry, HexItemsDecodeLittleEndianPairs) {
  EXPECT_EQ(fm_core::hex_u32_at("+a000000", 0), 10u);
  EXPECT_EQ(fm_core::hex_u32_at("01020304", 0), 0x04030201u);
  EXPECT_EQ(fm_core::hex_u32_at("0000000001000000", 4), 1u);
  EXPECT_EQ(fm_core::hex_u32_at("zz000000", 0), std::nullopt);
  EXPECT_EQ(fm_core::hex_u32_at("0102", 0), std::nullopt);
}

}  // namespace
