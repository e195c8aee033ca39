// undo_runs.hpp — what the undo tests share: deaths at test points, and a scripted game of a few
// players to apply, undo and settle in. A death throws from the test point's hook, so the job
// stops right there with the journal and the game as it left them (its second commit never
// comes). The game may act once the undo is announced, before its first write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_settle.hpp"
#include "fm_core/editing/rollback.hpp"

namespace edit_test {

struct Death {};

inline std::string g_kill_point;
inline int g_kill_at = 0;
inline int g_passed = 0;
// Runs once, at the undo's first commit, when set.
inline std::function<void()> g_game_acts;

inline void die_at_point(std::string_view point) {
  if (point == "after_first_commit" && g_game_acts) std::exchange(g_game_acts, nullptr)();
  if (point == g_kill_point && ++g_passed == g_kill_at) throw Death{};
}

// Runs `job` with a death armed at the `at`-th passage of `point`; true when it died there.
template <typename Job>
bool run_until_death(const std::string& point, int at, Job&& job) {
  g_kill_point = point;
  g_kill_at = at;
  g_passed = 0;
  fm_core::set_test_point_hook(die_at_point);
  bool died = false;
  try {
    job();
  } catch (const Death&) {
    died = true;
  }
  fm_core::set_test_point_hook(nullptr);
  return died;
}

// The same for a kill given as "<point>:<n>".
template <typename Job>
bool run_until_death(const std::string& kill, Job&& job) {
  const auto colon = kill.rfind(':');
  return run_until_death(kill.substr(0, colon), std::stoi(kill.substr(colon + 1)),
                         std::forward<Job>(job));
}

// The rows a CA/PA refusal's reason tells to undo with the refused row: those listed after
// "undo", or, for "undo it" and "undo them", the rows it says still hold CA or PA. None when it
// says "undo this one on its own", when it says the row cannot be undone, or gives no advice.
inline std::vector<std::int64_t> rows_to_undo_with(const std::string& reason) {
  const auto ids_in = [](std::string_view text) {
    std::vector<std::int64_t> out;
    for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1))
      out.push_back(std::stoll(std::string(text.substr(at + 1))));
    return out;
  };
  const std::string_view text = reason;
  const std::size_t advice = text.find(": undo ");
  if (text.rfind("would leave CA", 0) != 0 || advice == std::string_view::npos) return {};
  const std::string_view told = text.substr(advice + 7);
  if (told.rfind("it ", 0) == 0 || told.rfind("them ", 0) == 0) {
    const std::size_t holders = text.find(" while ");
    return ids_in(text.substr(holders, advice - holders));
  }
  return ids_in(told);
}

// A player of the game: names and year of birth (born on 10 April).
struct Who {
  const char* first;
  const char* last;
  std::uint16_t year;
};

// A scripted game of players with CA 100, PA 120 and every attribute 50, attached, with a writer
// the test can make fail or log, and a journal in a temporary folder; `ids` are the rows its
// applies wrote, in id order.
struct UndoGame {
  UndoGame(const std::string& label, const std::vector<Who>& who)
      : players(add_players(game, who)), journal(temp_journal(label)) {
    journal.set_process(fm_core::attached_session(conn));
  }

  // One apply call; its rows join `ids`.
  fm_core::ApplyReport apply(const std::vector<fm_core::Edit>& edits) {
    auto report = fm_core::apply_attached(journal, "run", conn, writer, index, edits);
    for (const auto& x : report.applied) ids.push_back(x.journal_id);
    std::sort(ids.begin(), ids.end());
    return report;
  }
  fm_core::RollbackResult undo(const std::vector<std::int64_t>& which) {
    return fm_core::rollback_entries(journal, conn, writer, index,
                                     fm_core::attached_session(conn), which);
  }
  // What the next writing job does first: settles the rows left pending against the game.
  void settle() {
    auto pending = fm_core::pending_rows(journal);
    ASSERT_TRUE(pending);
    fm_core::RowOutcomes outcomes;
    fm_core::settle_attribute_rows(journal, conn, writer, index, *pending, outcomes);
    ASSERT_TRUE(fm_core::commit_row_outcomes(journal, outcomes, false));
  }
  std::vector<fm_core::JournalEntry> rows() {
    std::vector<fm_core::JournalEntry> out;
    for (std::int64_t id : ids) out.push_back(**fm_core::journal_get_entry(journal, id));
    return out;
  }
  // The rows' statuses in id order: 'u' undone, 'a' applied.
  std::string statuses() {
    std::string out;
    for (const auto& e : rows()) out += e.status == "undone" ? 'u' : 'a';
    return out;
  }

  EditGame game;
  std::vector<std::uint64_t> players;  // their objects, in the order given
  fm_core::GameConnection conn = game.connect();
  fm_core::IdentityIndex index = fm_core::build_identity_index(conn, game.players());
  FaultyWriter* faults = nullptr;
  fm_core::MemoryWriter writer = game.writer(conn, &faults);
  fm_core::Journal journal;
  std::vector<std::int64_t> ids;

 private:
  static std::vector<std::uint64_t> add_players(EditGame& game, const std::vector<Who>& who) {
    std::vector<std::uint64_t> out;
    for (const Who& w : who) out.push_back(game.player(w.first, w.last, w.year, 100, 120, 50));
    return out;
  }
};

// The units of `rows` (in id order) as an older copy's undo took them: a group's rows together, a
// single row alone, newest unit first (a group by its newest row).
inline std::vector<std::vector<fm_core::JournalEntry>> units_newest_first(
    const std::vector<fm_core::JournalEntry>& rows) {
  std::map<std::string, std::vector<fm_core::JournalEntry>> groups;
  std::vector<std::vector<fm_core::JournalEntry>> units;
  for (const auto& e : rows) {
    if (e.group_id)
      groups[*e.group_id].push_back(e);
    else
      units.push_back({e});
  }
  for (auto& [id, list] : groups) units.push_back(std::move(list));
  std::sort(units.begin(), units.end(),
            [](const auto& a, const auto& b) { return a.back().id > b.back().id; });
  return units;
}

// The player's bytes that the cases touch; every other attribute byte must stay 50.
struct Bytes {
  int heading = 50, passing = 50, finishing = 50, ca = 100, pa = 120;
};

// A byte the game sets on its own: "ca", "pa" or an attribute name, and its raw value.
struct Sets {
  const char* field;
  std::uint8_t value;
};

// The byte of a field of the player object: "ca", "pa" or an attribute name.
inline std::uint64_t offset_of(const std::string& field) {
  if (field == "ca") return fm_core::kCaOffset;
  if (field == "pa") return fm_core::kPaOffset;
  return fm_core::kAttributeBase + *fm_core::attribute_game_index(field);
}

// The edits of one player written "field value, field value": "ca" and "pa" with raw values,
// attributes with display values (raw / 5).
inline std::vector<fm_core::Edit> edits_from_text(const Who& who, const std::string& text) {
  std::vector<fm_core::Edit> edits;
  std::istringstream in(text);
  std::string field;
  int value = 0;
  while (in >> field >> value) {
    if (!field.empty() && field.back() == ',') field.pop_back();
    if (field == "ca" || field == "pa")
      edits.push_back(ability_edit(who.first, who.last, who.year,
                                   field == "ca" ? fm_core::EditKind::Ca : fm_core::EditKind::Pa,
                                   value));
    else
      edits.push_back(attr_edit(who.first, who.last, who.year, field,
                                static_cast<std::uint8_t>(value)));
    in >> std::ws;
    if (in.peek() == ',') in.get();
  }
  return edits;
}

// One player, Ann Able (attributes 50, CA 100, PA 120), applied to with edits written as text.
struct Player : UndoGame {
  static constexpr Who kWho = {"Ann", "Able", 1999};
  std::uint64_t p = players[0];

  explicit Player(const std::string& label) : UndoGame(label, {kWho}) {}
  // The same with CA and PA at `start`'s.
  Player(const std::string& label, const Bytes& start) : Player(label) {
    set("ca", static_cast<std::uint8_t>(start.ca));
    set("pa", static_cast<std::uint8_t>(start.pa));
  }
  // One step of a case: "game <field> <raw>", a byte the game sets, else an apply as above.
  void step(const std::string& text) {
    if (text.rfind("game ", 0) != 0) {
      apply_text(text);
      return;
    }
    std::istringstream in(text.substr(5));
    std::string field;
    int value = 0;
    in >> field >> value;
    set(field.c_str(), static_cast<std::uint8_t>(value));
  }
  // One apply call of edits written as `edits_from_text` reads them; unless told otherwise,
  // every edit must be applied.
  fm_core::ApplyReport apply_text(const std::string& text, bool all_applied = true) {
    auto report = apply(edits_from_text(kWho, text));
    if (all_applied) {
      EXPECT_TRUE(report.skipped.empty() && report.failed.empty()) << text;
    }
    return report;
  }
  void set(const char* field, std::uint8_t value) { game.set(p + offset_of(field), value); }
  // Settles, checks the statuses and bytes, undoes every row and checks them again.
  void settle_then_undo_everything(const std::string& statuses, const Bytes& bytes,
                                   const std::string& statuses_after, const Bytes& bytes_after) {
    settle();
    EXPECT_EQ(this->statuses(), statuses) << "after the settle";
    {
      SCOPED_TRACE("after the settle");
      expect_bytes(bytes);
    }
    (void)undo(ids);
    EXPECT_EQ(this->statuses(), statuses_after) << "after an undo of everything";
    {
      SCOPED_TRACE("after an undo of everything");
      expect_bytes(bytes_after);
    }
  }
  void expect_bytes(const Bytes& b) {
    EXPECT_EQ(game.byte(p + offset_of("heading")), b.heading) << "heading";
    EXPECT_EQ(game.byte(p + offset_of("passing")), b.passing) << "passing";
    EXPECT_EQ(game.byte(p + offset_of("finishing")), b.finishing) << "finishing";
    EXPECT_EQ(game.byte(p + fm_core::kCaOffset), b.ca) << "ca";
    EXPECT_EQ(game.byte(p + fm_core::kPaOffset), b.pa) << "pa";
    for (std::uint64_t i = 0; i < 54; ++i) {  // every attribute byte the scripted player sets
      const std::uint64_t at = fm_core::kAttributeBase + i;
      if (at == offset_of("heading") || at == offset_of("passing") ||
          at == offset_of("finishing"))
        continue;
      EXPECT_EQ(game.byte(p + at), 50) << "attribute byte " << i;
    }
  }
};

}  // namespace edit_test
