// edit_target_test.cpp — resolving edits to their byte, and the guarded single write's checks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"

namespace {

using fm_core::Edit;
using fm_core::EditKind;

// Names and birth stay empty because the target depends on the kind, the attribute name, and the
// display or value alone; finding the player is a separate step.
Edit make(EditKind kind, std::string attr, std::uint8_t display, std::optional<std::int64_t> v) {
  Edit e;
  e.kind = kind;
  e.attr = std::move(attr);
  e.display = display;
  e.value = v;
  return e;
}

TEST(ResolveEditTarget, OffsetsRawValuesAndRefusals) {
  // For a resolved edit only offset and raw are checked, for a refused one only message and code,
  // so the other columns are fillers.
  struct Case {
    Edit edit;
    bool resolved;
    std::uint64_t offset;
    std::uint8_t raw;
    const char* message;
  };
  // The raw byte depends on the kind. Ca and pa are stored as given, attributes as five times the
  // display (20 gives 100, 7 gives 35), and personality values as displayed. The "Finishing" case
  // with display 0 is wrong twice and reports the name, so the name is checked before the range.
  // Controversy alone among these cases accepts 0.
  const std::vector<Case> cases = {
      {make(EditKind::Ca, "", 0, 1), true, 612, 1, ""},
      {make(EditKind::Pa, "", 0, 200), true, 614, 200, ""},
      {make(EditKind::Ca, "", 0, std::nullopt), false, 0, 0, "value None outside 1-200"},
      {make(EditKind::Ca, "", 0, 0), false, 0, 0, "value Some(0) outside 1-200"},
      {make(EditKind::Pa, "", 0, 201), false, 0, 0, "value Some(201) outside 1-200"},
      {make(EditKind::Attr, "finishing", 20, {}), true, 353, 100, ""},
      {make(EditKind::Attr, "left_foot", 7, {}), true, 375, 35, ""},
      {make(EditKind::Attr, "finishing", 0, {}), false, 0, 0, "display 0 outside 1-20"},
      {make(EditKind::Attr, "Finishing", 0, {}), false, 0, 0, "unknown attribute 'Finishing'"},
      {make(EditKind::Attr, "loyalty", 5, {}), false, 0, 0, "unknown attribute 'loyalty'"},
      {make(EditKind::Personality, "controversy", 0, {}), true, 767, 0, ""},
      {make(EditKind::Personality, "loyalty", 0, {}), false, 0, 0, "value 0 outside 1-20"},
      {make(EditKind::Personality, "controversy", 21, {}), false, 0, 0, "value 21 outside 0-20"},
      {make(EditKind::Personality, "pace", 5, {}), false, 0, 0, "unknown personality 'pace'"},
  };
  for (const Case& c : cases) {
    const auto t = fm_core::resolve_edit_target(c.edit);
    EXPECT_EQ(t.resolved, c.resolved) << c.message;
    if (c.resolved) {
      EXPECT_EQ(t.offset, c.offset);
      EXPECT_EQ(t.raw, c.raw);
    } else {
      EXPECT_EQ(t.message, c.message);
      // rfind with position 0 tests for a prefix, so the expected code follows from the message:
      // "unknown personality 'pace'" must carry unknown_attr, and the range messages out_of_range.
      EXPECT_EQ(t.code, std::string(c.message).rfind("unknown", 0) == 0 ? "unknown_attr"
                                                                       : "out_of_range");
    }
  }
}

TEST(GuardedWrite, ComparesShownValuesUnlessAnExpectedByteIsGiven) {
  edit_test::EditGame game;
  // Attribute bytes start at 51, which is not a multiple of five, so that a byte can differ from
  // the requested 50 while both show as 10.
  const std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 120, 140, 51);
  auto conn = game.connect();
  const auto index = fm_core::build_identity_index(conn, game.players());
  edit_test::FaultyWriter* faults = nullptr;
  auto writer = game.writer(conn, &faults);
  const Edit e = edit_test::attr_edit("Ada", "Lovelace", 1998, "finishing", 10);
  using K = fm_core::WriteOutcome::Kind;

  // No expected byte is given, so shown values are compared: 51 in the game and 50 requested both
  // show as 10, and nothing is written.
  auto o = fm_core::guarded_write(conn, writer, edit_test::kVtable, index, e, 353, 50, false, 0);
  EXPECT_EQ(o.kind, K::Skipped);
  EXPECT_EQ(o.text, "unchanged");
  // With an expected byte the comparison is exact. The game holds 51 and not 49, so the write is
  // refused and the outcome reports the byte found.
  o = fm_core::guarded_write(conn, writer, edit_test::kVtable, index, e, 353, 50, true, 49);
  EXPECT_EQ(o.kind, K::Stale);
  EXPECT_EQ(o.current, 51);
  // The same request is now written, since a matching expected byte takes the place of the
  // shown-value comparison that skipped it above.
  o = fm_core::guarded_write(conn, writer, edit_test::kVtable, index, e, 353, 50, true, 51);
  EXPECT_EQ(o.kind, K::Written);
  EXPECT_EQ(game.byte(ada + 353), 50);

  // The index was built earlier and still leads to this address, so the refusal has to come from
  // checking the object again at write time.
  game.set(ada, 0x11);  // the object no longer carries the player table
  o = fm_core::guarded_write(conn, writer, edit_test::kVtable, index, e, 353, 60, false, 0);
  EXPECT_EQ(o.text, "vtable mismatch");
}

// The batched checks of a call's plan answer every identity as the one-by-one check does, and a
// byte that cannot be read stops no other read.
TEST(LocatePlayers, AnswersEachIdentityAsLocatePlayerDoes) {
  edit_test::EditGame game;
  const std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 120, 140);
  const std::uint64_t bea = game.player("Bea", "Moss", 1997, 110, 130);
  const std::uint64_t cem = game.player("Cem", "Ray", 1993, 100, 120);
  game.player("Dov", "Twin", 1995, 100, 120);
  game.player("Dov", "Twin", 1995, 100, 120);
  auto conn = game.connect();
  const auto index = fm_core::build_identity_index(conn, game.players());
  // Both changes come after the index is built. The index therefore still finds these players, and
  // only the checks against live memory can refuse them.
  game.set(bea, 0x11);        // no longer the player table
  // The year is stored low byte first: 1993 is 0x07C9, so putting 0xCA in its first byte makes
  // 0x07CA, which is 1994.
  game.set(cem + 786, 0xCA);  // born 1994 now: another identity
  const auto id = [](const char* first, const char* last, std::uint16_t year) {
    return fm_core::Identity{first, last, edit_test::EditGame::birth(year)};
  };
  // The list also covers an identity shared by two players, one that nobody in the game has, and
  // one asked for twice.
  const std::vector<fm_core::Identity> ids = {
      id("Ada", "Lovelace", 1998), id("Bea", "Moss", 1997), id("Cem", "Ray", 1993),
      id("Dov", "Twin", 1995),     id("Eda", "None", 1994), id("Ada", "Lovelace", 1998)};
  // Answers stand at the same positions as the identities, with repeats kept and not merged.
  const auto batch = fm_core::locate_players(conn, edit_test::kVtable, index, ids);
  ASSERT_EQ(batch.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto one = fm_core::locate_player(conn, edit_test::kVtable, index, ids[i]);
    SCOPED_TRACE(ids[i].first_name);
    ASSERT_EQ(batch[i].has_value(), one.has_value());
    if (one) EXPECT_EQ(*batch[i], *one);
    else EXPECT_EQ(batch[i].error().text(), one.error().text());
  }
  // Fixed expectations back up the loop, which would also pass if both functions were wrong in the
  // same way.
  EXPECT_EQ(*batch[0], ada);
  EXPECT_EQ(batch[1].error().text(), "vtable mismatch");
  EXPECT_EQ(batch[2].error().text(), "identity mismatch (names or birth date)");

  // Address 0x10 lies below the only mapped region, which starts at 0x100000, so it reads as
  // empty. Bea's pa is still read despite her changed table, because this call checks no identity,
  // and the repeated address is answered twice.
  const std::vector<std::uint64_t> addrs = {ada + 612, 0x10, bea + 614, ada + 612};
  const auto bytes = fm_core::read_game_bytes(conn, addrs);
  EXPECT_EQ(bytes, (std::vector<std::optional<std::uint8_t>>{120, std::nullopt, 130, 120}));
}

TEST(WriteBytesWithRestore, FailureWritesOldBytesBackNewestFirst) {
  edit_test::EditGame game;
  const std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 120, 140);
  auto conn = game.connect();
  edit_test::FaultyWriter* faults = nullptr;
  auto writer = game.writer(conn, &faults);
  std::vector<std::uint64_t> order;
  // Writes count from 0, so this fails the third one. Only that number fails, which lets the
  // restoring writes 3 to 5 through.
  faults->fail_at = 2;
  // Each entry holds the offset from the player, the old byte and the new byte. The old bytes must
  // match what player() stored, since they are what a restore puts back.
  const std::vector<fm_core::ByteWrite> bytes = {{612, 120, 130}, {614, 140, 150}, {353, 50, 60}};
  const auto r = fm_core::write_bytes_with_restore(conn, writer, ada, bytes);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.code, "write_failed");
  EXPECT_TRUE(r.restored);
  EXPECT_EQ(faults->writes, 6);  // three writes, then 353, 614, 612 back
  EXPECT_EQ(game.byte(ada + 612), 120);
  EXPECT_EQ(game.byte(ada + 614), 140);
}

}  // namespace
