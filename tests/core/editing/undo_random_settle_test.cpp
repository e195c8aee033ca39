// undo_random_settle_test.cpp — seeded random runs of an undo and its settle: three players with
// chains of single rows and CA/PA groups on shared bytes (in half the runs one of them with units
// that share no byte: a group and singles on other fields), an undo of all or some of the rows
// killed at a random point (at its announcement, at a write, before or after a unit's commit) or
// not, the game setting one byte while the undo runs and up to two after its death (to random
// values and to values of the rows), a settle killed at a random write of its own and settled
// again, then one undo of everything. Each run is judged by what a settle promises now that the
// undo records how far it got:
// - no row is left pending, and every group is applied or undone as a whole; no row stays
//   applied over an older row undone on its byte;
// - every byte the game did not change holds what the journal describes: the new value of the
//   newest row applied on it, else the old value of the oldest row;
// - no row is undone unless its old value was written to its byte by the undo or the settle, or
//   the byte held it when a settle began (judged for the oldest row undone on a byte the game
//   left alone);
// - the settle never writes over a value of the game's own that no row explains (CA and PA
//   aside), and CA is at most PA after it on a player whose CA or PA rows were settled, unless
//   the game set that player's CA or PA.
// After the undo of everything no byte differs from the journal that did not before, a player the
// game left alone is back at its start with every row undone, and a row stays applied only where
// the game changed one of its unit's values, behind a newer row applied on one of them, or, for a
// CA/PA row, behind the player's CA or PA row of a group the game changed elsewhere: a CA or PA
// the game set is judged like any other byte.
// Every CA/PA refusal of an undo that ran to its end holds when followed once: its row undone
// with the rows its reason names goes, or no set of its player's rows lets it go.
// The third player starts at CA 150 above PA 120, as the game may hold a player, and the game
// sets a CA or PA byte after the death in a third of the runs.
// The same runs with the undo of everything of an older copy of the program, which kept no record
// of how far it got, and after its death the game setting a byte to a value of one of its rows:
// the settle cannot always tell how far that undo got, and it keeps rows applied rather than
// guess. Those runs are judged by what holds in both: no row pending, no group split, no row
// applied over an older row undone, no value of the game's written over, no row undone whose old
// value its byte never held (on a player the game did not outvote, below), and in every run no
// value the program wrote is left in the game without an applied row that describes it (on a
// byte the game has not set since the program last wrote it, holding a row's new value other than
// its start: the newest applied row on it wrote that value), unless the game set a byte of the
// player back to a value the older copy had written over, or outvoted him: set bytes of his to
// values of their rows that agree on a cut fewer of their linked bytes contradict than the cut
// the older copy reached, which the settle, taking the cut the fewest bytes contradict, cannot
// tell from the truth. The settle never writes a row's new value there, only a row's old value
// over its new one; and where one cut of the older copy's order alone fits the bytes best, every
// byte the game did not set holds what the journal describes (on the players the game did not
// so outvote).
// TALLOWICK_SETTLE_SEED and TALLOWICK_SETTLE_RUNS set the first seed and the number of runs (by
// default 200, 40 under AddressSanitizer, and never much past 60 s).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "support/sanitizer.hpp"
#include "undo_runs.hpp"

namespace edit_test {
namespace {

#if defined(UNDER_ADDRESS_SANITIZER)
constexpr int kDefaultRuns = 40;
#else
constexpr int kDefaultRuns = 200;
#endif

const char* const kFirst[] = {"Ann", "Bea", "Cem"};
constexpr int kPlayers = 3;
const char* const kAttrs[] = {"heading", "passing", "finishing"};
const int kDisplays[] = {1, 5, 10, 12};  // raw 5, 25, 50 (the start), 60
const int kCas[] = {100, 110, 130, 140};

int env_or(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

// The player whose units share no byte, in half the runs (else -1): drawn apart from the run's
// other draws, so that the runs without one are as they were.
int apart_player(unsigned seed) {
  std::mt19937 own(seed ^ 0xa5a5a5a5u);
  const int k = std::uniform_int_distribution<int>(0, 2 * kPlayers - 1)(own);
  return k < kPlayers ? k : -1;
}

// Whose undo dies: today's, which records how far it got, or an older copy's, which did not.
enum class DeadUndo { kToday, kOlderCopy };

class SettleRun {
 public:
  SettleRun(unsigned seed, DeadUndo dead)
      : older_(dead == DeadUndo::kOlderCopy),
        rng_(seed),
        apart_(apart_player(seed)),
        g_("random_settle", {{kFirst[0], "Rand", 2001}, {kFirst[1], "Rand", 2001},
                             {kFirst[2], "Rand", 2001}}) {
    // The game holds the last player at CA above PA: undoing all his rows gives that back.
    g_.game.set(player_[kPlayers - 1] + fm_core::kCaOffset, 150);
    for (int i = 0; i < kPlayers; ++i)
      for (const char* f : {"heading", "passing", "finishing", "ca", "pa"}) {
        bytes_.push_back(player_[i] + offset_of(f));
        start_[bytes_.back()] = g_.game.byte(bytes_.back());
      }
  }

  int refusals_followed() const { return followed_; }

  void go() {
    const int applies = pick(3, 7);
    for (int k = 0; k < applies; ++k) apply_one();
    if (ids_.empty()) return;
    written_ = rows();
    g_.faults->log = &log_;

    if (older_) {
      older_copy_undo();
    } else {
      todays_undo();
    }
    for (int k = pick(0, 2); k > 0; --k) game_sets_a_byte();
    if (pick(0, 2) == 0) game_sets_a_byte(true);

    std::set<std::uint64_t> touched = touched_;
    const bool one_cut = older_ && one_cut_fits_best();
    if (older_) outvoted_ = outvoted_players();
    bool settle_killed = false;
    if (pick(0, 3) == 0) {
      const std::size_t from = log_.size();
      const auto foreign = note_settle_start();
      settle_killed = run_until_death("settle_write", pick(1, 3), [&] { settle(); });
      expect_foreign_values_kept(foreign, from);
      expect_only_old_values_written(from);
      if (settle_killed)
        for (std::size_t k = from; k < log_.size(); ++k) touched.insert(log_[k].first);
    }
    const std::size_t from = log_.size();
    const auto foreign = note_settle_start();
    settle();
    {
      SCOPED_TRACE("after the settle");
      expect_foreign_values_kept(foreign, from);
      expect_only_old_values_written(from);
      judge(touched, true);
      expect_program_values_described();
      if (one_cut) {
        for (std::uint64_t at : misstated())
          EXPECT_TRUE(touched.count(at) || outvoted(player_of(at)))
              << name(at) << " misstated, the game left it alone, and one cut alone fit best\n"
              << describe(rows());
      }
    }
    const std::set<std::uint64_t> misstated_before = misstated();
    const fm_core::RollbackResult whole = g_.undo(ids_);
    {
      SCOPED_TRACE("after an undo of everything");
      judge(touched, false);
      expect_program_values_described();
      for (std::uint64_t at : misstated())
        EXPECT_TRUE(misstated_before.count(at)) << "byte " << name(at) << " newly misstated";
      expect_no_row_held_for_good();
      for (int i = 0; i < kPlayers; ++i) {
        if (touches_player(touched, i)) continue;
        for (std::uint64_t at : bytes_)
          if (player_of(at) == i) {
            EXPECT_EQ(g_.game.byte(at), start_[at]) << name(at);
          }
        for (const auto& e : rows())
          if (e.first_name == kFirst[i]) {
            EXPECT_EQ(e.status, "undone") << "row " << e.id;
          }
      }
    }
    expect_refused_alone_again(whole);
    expect_reasons_hold(whole);
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // An undo of all or some of the rows, killed anywhere: at the announcement, at a write, or
  // before or after a unit's commit; or not. The game may set a byte while it runs.
  void todays_undo() {
    std::vector<std::int64_t> which = ids_;
    std::shuffle(which.begin(), which.end(), rng_);
    if (pick(0, 9) < 4) which.resize(static_cast<std::size_t>(pick(1, static_cast<int>(which.size()))));
    if (pick(0, 9) < 3) {  // the game sets a byte while the undo runs, before its m-th write
      const int at = g_.faults->writes + pick(0, static_cast<int>(which.size()));
      g_.faults->before = [this, at](int k) {
        if (k == at) game_sets_a_byte();
      };
    }
    const int kill = pick(0, static_cast<int>(which.size()) + 1);
    const char* const kUnitPoints[] = {"game_write:", "before_second_commit:",
                                       "after_second_commit:"};
    const std::string point = kill == 0 ? "none:1"
                              : kill == 1 ? "after_first_commit:1"
                                          : kUnitPoints[pick(0, 2)] + std::to_string(kill - 1);
    SCOPED_TRACE("undo of " + std::to_string(which.size()) + " of " +
                 std::to_string(ids_.size()) + " rows, killed at " + point);
    fm_core::RollbackResult first;
    const bool killed = run_until_death(point, [&] { first = g_.undo(which); });
    g_.faults->before = nullptr;
    if (!killed) {
      expect_refused_alone_again(first);
      expect_reasons_hold(first);
    }
  }

  // The older copy's undo of every row: each row announced, with no mark, then the units written
  // back newest first (a group by its newest row, its rows newest first), a unit left as it is
  // where one of its bytes does not hold its row's new value or a newer row on it was not
  // written back; it dies after a random number of writes. The game may set a byte before one
  // of them.
  void older_copy_undo() {
    ASSERT_TRUE(fm_core::announce_undo(g_.journal, ids_));
    const auto all = rows();
    const auto units = units_newest_first(all);
    const int writes = pick(0, static_cast<int>(ids_.size()));
    const int game_acts_at = pick(0, 9) < 3 ? pick(0, writes) : -1;
    SCOPED_TRACE("an older copy's undo of everything, dead after " + std::to_string(writes) +
                 " writes");
    std::set<std::int64_t> undone;
    const auto held = [&](const fm_core::JournalEntry& e) {
      return g_.game.byte(byte_of(e)) != e.new_raw ||
             std::any_of(all.begin(), all.end(), [&](const auto& n) {
               return n.id > e.id && byte_of(n) == byte_of(e) && !undone.count(n.id);
             });
    };
    int written = 0;
    [&] {
      for (const auto& unit : units) {
        if (std::any_of(unit.begin(), unit.end(), held)) continue;
        for (auto e = unit.rbegin(); e != unit.rend(); ++e, ++written) {
          if (written == game_acts_at) game_sets_a_byte();
          if (written == writes) return;
          written_over_[byte_of(*e)].insert(g_.game.byte(byte_of(*e)));
          g_.game.set(byte_of(*e), static_cast<std::uint8_t>(e->old_raw));
          log_.emplace_back(byte_of(*e), static_cast<std::uint8_t>(e->old_raw));
        }
        for (const auto& e : unit) undone.insert(e.id);
      }
    }();
    written_back_ = undone;
    // The game sets a byte to a value of one of its rows, as it may by chance: one that fits a
    // deeper cut is where the settle must not take a unit as written back.
    game_sets_a_byte(pick(0, 1) == 0, true);
  }

  // One edit drawn: a player, "ca" or an attribute, and its value (CA raw, attributes displayed).
  struct Draw {
    int who;
    std::string field;
    int value;
  };
  static Draw draw(int who, const std::string& field, int value) { return {who, field, value}; }
  static fm_core::Edit edit(const Draw& d) {
    if (d.field == "ca") return ability_edit(kFirst[d.who], "Rand", 2001, fm_core::EditKind::Ca, d.value);
    return attr_edit(kFirst[d.who], "Rand", 2001, d.field, static_cast<std::uint8_t>(d.value));
  }

  // One apply call: one or two single edits of two players or of one, a CA edit (a group with the
  // PA it drags along) or a CA edit with an attribute (one group of all three). No PA edit of its
  // own: its row is a group apart from the CA's, and an undo of it alone can leave PA below a
  // newer CA.
  void apply_one() {
    const int who = pick(0, kPlayers - 1);
    const std::string attr = kAttrs[pick(0, 2)];
    std::vector<Draw> draws;
    // Few values, so that chains come back to values they held before.
    const auto display = [this] { return kDisplays[pick(0, 3)]; };
    const auto ca = [this] { return kCas[pick(0, 3)]; };
    switch (pick(0, 4)) {
      case 0:
        draws.push_back(draw((who + 1) % kPlayers, kAttrs[pick(0, 2)], display()));
        [[fallthrough]];
      case 1: draws.push_back(draw(who, attr, display())); break;
      case 2: draws.push_back(draw(who, "ca", ca())); break;
      case 3:
        draws.push_back(draw(who, "ca", ca()));
        draws.push_back(draw(who, attr, display()));
        break;
      default:
        draws.push_back(draw(who, attr, display()));
        draws.push_back(draw(who, kAttrs[pick(0, 2)], display()));
    }
    std::vector<fm_core::Edit> edits;
    for (const Draw& d : keep_apart(draws)) edits.push_back(edit(d));
    (void)g_.apply(edits);  // an edit the game already holds is skipped
  }

  // The draws of the player whose units share no byte moved to fields none of his units has
  // written: a field taken goes to the next free attribute (CA to the first, its value to the
  // display value at its place in the list), and the draw goes where none is free. CA stands for
  // the PA it may drag along too.
  std::vector<Draw> keep_apart(const std::vector<Draw>& draws) {
    std::vector<Draw> out;
    for (Draw d : draws) {
      if (d.who == apart_ && apart_fields_.count(d.field)) {
        const auto after = std::find(std::begin(kAttrs), std::end(kAttrs), d.field);
        const std::size_t from = after == std::end(kAttrs) ? 0 : after - std::begin(kAttrs) + 1;
        std::string free;
        for (std::size_t k = 0; k < std::size(kAttrs) && free.empty(); ++k)
          if (!apart_fields_.count(kAttrs[(from + k) % std::size(kAttrs)]))
            free = kAttrs[(from + k) % std::size(kAttrs)];
        if (free.empty()) continue;
        if (d.field == "ca")
          d.value = kDisplays[std::find(std::begin(kCas), std::end(kCas), d.value) - std::begin(kCas)];
        d.field = free;
      }
      if (d.who == apart_) apart_fields_.insert(d.field);
      out.push_back(d);
    }
    return out;
  }

  // The game sets one of the bytes (with `ability`, a CA or PA byte) to a random value or to a
  // value of one of its rows (with `row_value`, always to one where it has rows).
  void game_sets_a_byte(bool ability = false, bool row_value = false) {
    const std::size_t k = ability ? static_cast<std::size_t>(pick(0, kPlayers - 1) * 5 + pick(3, 4))
                                  : static_cast<std::size_t>(pick(0, static_cast<int>(bytes_.size()) - 1));
    const std::uint64_t at = bytes_[k];
    std::vector<std::uint8_t> values;
    for (const auto& e : written_)
      if (byte_of(e) == at) values.insert(values.end(), {static_cast<std::uint8_t>(e.old_raw),
                                                          static_cast<std::uint8_t>(e.new_raw)});
    const bool own = !values.empty() && (pick(0, 1) == 0 || row_value);
    const std::uint8_t value =
        own ? values[static_cast<std::size_t>(pick(0, static_cast<int>(values.size()) - 1))]
            : static_cast<std::uint8_t>(pick(1, 200));
    if (g_.game.byte(at) == value) return;
    const std::uint64_t offset = at - player_[static_cast<std::size_t>(player_of(at))];
    if (offset == fm_core::kCaOffset || offset == fm_core::kPaOffset)
      ability_set_by_game_.insert(kFirst[player_of(at)]);
    if (written_over_[at].count(value)) set_back_by_game_.insert(player_of(at));
    g_.game.set(at, value);
    touched_.insert(at);
    game_set_after_[at] = log_.size();
  }

  void undo(const std::vector<std::int64_t>& which) { (void)g_.undo(which); }
  void settle() { g_.settle(); }

  // Whether `value` is none of the values the rows on byte `at` wrote or found.
  bool foreign(std::uint64_t at, std::uint8_t value) const {
    for (const auto& e : written_)
      if (byte_of(e) == at && (e.old_raw == value || e.new_raw == value)) return false;
    return true;
  }

  // Before a settle: notes the values its bytes hold and the players with CA or PA rows pending;
  // answers the bytes holding a value foreign to their rows.
  std::set<std::uint64_t> note_settle_start() {
    std::set<std::uint64_t> out;
    for (std::uint64_t at : bytes_) {
      settle_start_bytes_[at] = g_.game.byte(at);
      held_at_settle_[at].insert(g_.game.byte(at));
      if (foreign(at, g_.game.byte(at))) out.insert(at);
    }
    const auto pending = fm_core::pending_rows(g_.journal);
    for (const auto& p : *pending)
      if (p.entry.field_kind == "ca_pa") ca_pa_settled_.insert(p.entry.first_name);
    return out;
  }

  // After an older copy's undo, the settle from log entry `from` on writes only a row's old value
  // over its new one (finishing a unit that undo was writing), never a row's new value back.
  void expect_only_old_values_written(std::size_t from) {
    if (!older_) return;
    std::map<std::uint64_t, std::uint8_t> held = settle_start_bytes_;
    for (std::size_t k = from; k < log_.size(); ++k) {
      const std::uint64_t at = log_[k].first;
      const std::uint8_t value = log_[k].second;
      const bool undoes_a_row = std::any_of(written_.begin(), written_.end(), [&](const auto& e) {
        return byte_of(e) == at && e.new_raw == held[at] && e.old_raw == value;
      });
      EXPECT_TRUE(undoes_a_row) << "the settle wrote " << int(value) << " over " << int(held[at])
                                << " at " << name(at) << ", no row's undo\n" << describe(rows());
      held[at] = value;
    }
  }

  // One player's units of the older copy's order (newest first) linked by shared bytes, read as
  // the settle reads them: each cut in that order (the units before it written back, the one at
  // it either, the ones after it not reached) with the bytes that fit it, and the cut the older
  // copy reached (its first unit there that it did not write back whole).
  struct LinkedUnits {
    std::set<std::uint64_t> bytes;
    std::map<std::size_t, std::set<std::uint64_t>> fitting;  // cut -> the bytes that fit it
    std::size_t reached = 0;
    std::size_t misfits(std::size_t cut) const { return bytes.size() - fitting.at(cut).size(); }
  };
  std::vector<LinkedUnits> linked_units(int i) {
    std::vector<fm_core::JournalEntry> mine;
    for (const auto& e : rows())
      if (player_index(e.first_name) == i) mine.push_back(e);
    const auto units = units_newest_first(mine);
    // Per byte, its rows newest unit first, with their unit's place; the units linked.
    std::map<std::uint64_t, std::vector<std::pair<const fm_core::JournalEntry*, std::size_t>>> on;
    std::vector<std::size_t> link(units.size());
    for (std::size_t t = 0; t < units.size(); ++t) {
      link[t] = t;
      for (const auto& e : units[t]) on[byte_of(e)].push_back({&e, t});
    }
    const auto root = [&](std::size_t t) {
      while (link[t] != t) t = link[t];
      return t;
    };
    for (const auto& [at, list] : on)
      for (const auto& r : list) link[root(r.second)] = root(list.front().second);
    const auto fits = [&](std::uint64_t at, std::size_t cut) {
      const std::uint8_t now = g_.game.byte(at);
      std::uint32_t expected = on[at].front().first->new_raw;
      for (const auto& [e, t] : on[at]) {
        if (t == cut) return now == e->old_raw || now == e->new_raw;
        if (t < cut) expected = e->old_raw;
      }
      return now == expected;
    };
    const auto written_back = [&](std::size_t t) {
      return std::all_of(units[t].begin(), units[t].end(),
                         [&](const auto& e) { return written_back_.count(e.id) != 0; });
    };
    std::vector<LinkedUnits> out;
    for (std::size_t linked = 0; linked < units.size(); ++linked) {
      if (root(linked) != linked) continue;
      LinkedUnits set;
      for (const auto& [at, list] : on)
        if (root(list.front().second) == linked) set.bytes.insert(at);
      set.reached = units.size();
      for (std::size_t cut = units.size() + 1; cut-- > 0;) {
        if (cut < units.size() && root(cut) != linked) continue;
        if (cut < units.size() && !written_back(cut)) set.reached = cut;
        auto& fit = set.fitting[cut];
        for (std::uint64_t at : set.bytes)
          if (fits(at, cut)) fit.insert(at);
      }
      out.push_back(std::move(set));
    }
    return out;
  }

  // Whether, of the older copy's units of each player linked by shared bytes, one cut alone fits
  // the player's bytes best.
  bool one_cut_fits_best() {
    for (int i = 0; i < kPlayers; ++i)
      for (const LinkedUnits& set : linked_units(i)) {
        std::map<std::size_t, int> cuts_with;  // misfits -> cuts
        for (const auto& [cut, fit] : set.fitting) ++cuts_with[set.misfits(cut)];
        if (cuts_with.begin()->second > 1) return false;
      }
    return true;
  }

  // The players whose bytes the game set, after an older copy's undo, to values of their rows
  // that agree on a cut fewer of their linked bytes contradict than the cut that undo reached:
  // the settle takes what the most bytes say, and those bytes outvote the truth.
  std::set<int> outvoted_players() {
    std::set<int> out;
    for (int i = 0; i < kPlayers; ++i)
      for (const LinkedUnits& set : linked_units(i)) {
        std::set<std::uint64_t> set_by_game;  // to values of their rows
        for (std::uint64_t at : set.bytes)
          if (game_set_last(at) && !foreign(at, g_.game.byte(at))) set_by_game.insert(at);
        if (set_by_game.empty()) continue;
        for (const auto& [cut, fit] : set.fitting)
          if (std::includes(fit.begin(), fit.end(), set_by_game.begin(), set_by_game.end()) &&
              set.misfits(cut) < set.misfits(set.reached))
            out.insert(i);
      }
    return out;
  }

  // A value the game set that no point of the undo explains is the game's own: the settle from
  // log entry `from` on writes over it only where keeping it would leave CA above PA.
  void expect_foreign_values_kept(const std::set<std::uint64_t>& foreign, std::size_t from) {
    for (std::size_t k = from; k < log_.size(); ++k) {
      const std::uint64_t at = log_[k].first;
      const std::uint64_t offset = at - player_[static_cast<std::size_t>(player_of(at))];
      if (offset == fm_core::kCaOffset || offset == fm_core::kPaOffset) continue;
      EXPECT_FALSE(foreign.count(at)) << "the settle wrote over the game's own value at "
                                      << name(at);
    }
  }

  std::vector<fm_core::JournalEntry> rows() { return g_.rows(); }
  int player_index(const std::string& first) const {
    for (int i = 0; i < kPlayers; ++i)
      if (first == kFirst[i]) return i;
    return -1;
  }
  std::uint64_t byte_of(const fm_core::JournalEntry& e) const {
    return player_[static_cast<std::size_t>(player_index(e.first_name))] +
           *fm_core::entry_byte_offset(e);
  }
  int player_of(std::uint64_t at) const {
    for (int i = kPlayers; i-- > 0;)
      if (at >= player_[static_cast<std::size_t>(i)]) return i;
    return -1;
  }
  bool outvoted(int i) const { return outvoted_.count(i) != 0; }
  bool touches_player(const std::set<std::uint64_t>& touched, int i) const {
    for (std::uint64_t at : touched)
      if (player_of(at) == i) return true;
    return false;
  }
  std::string name(std::uint64_t at) const {
    return std::string(kFirst[player_of(at)]) + " +" +
           std::to_string(at - player_[static_cast<std::size_t>(player_of(at))]);
  }

  // The bytes where the game holds something other than what the journal describes.
  std::set<std::uint64_t> misstated() {
    std::map<std::uint64_t, std::vector<fm_core::JournalEntry>> by_byte;
    for (const auto& e : rows()) by_byte[byte_of(e)].push_back(e);
    std::set<std::uint64_t> out;
    for (const auto& [at, list] : by_byte) {
      std::uint32_t described = list.front().old_raw;
      for (const auto& e : list)
        if (e.status == "applied") described = e.new_raw;
      if (g_.game.byte(at) != described) out.insert(at);
    }
    return out;
  }

  // Whether the game set byte `at` after the program's last write to it.
  bool game_set_last(std::uint64_t at) const {
    auto set = game_set_after_.find(at);
    if (set == game_set_after_.end()) return false;
    std::size_t writes = 0;  // the program's writes up to its last one to `at`
    for (std::size_t k = 0; k < log_.size(); ++k)
      if (log_[k].first == at) writes = k + 1;
    return set->second >= writes;
  }

  // No value the program wrote is left in the game without an applied row that describes it: a
  // byte the game has not set since the program last wrote it, holding one of its rows' new
  // values other than its start, holds the new value of the newest row applied on it. Not
  // judged on a player one of whose bytes the game set back to a value an older copy's undo had
  // written over: that byte tells the settle the undo did not get so far, and it keeps applied
  // the rows of that value, whatever the player's other bytes say. Nor, after an older copy's
  // undo, on a player the game's settings may have outvoted.
  void expect_program_values_described() {
    std::map<std::uint64_t, std::vector<fm_core::JournalEntry>> by_byte;
    const auto all = rows();
    for (const auto& e : all) by_byte[byte_of(e)].push_back(e);
    for (const auto& [at, list] : by_byte) {
      const std::uint8_t now = g_.game.byte(at);
      if (now == start_[at] || game_set_last(at) || set_back_by_game_.count(player_of(at)) ||
          outvoted(player_of(at)))
        continue;
      if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.new_raw == now; }))
        continue;
      std::optional<std::uint32_t> described;
      for (const auto& e : list)
        if (e.status == "applied") described = e.new_raw;
      EXPECT_EQ(described, std::optional<std::uint32_t>(now))
          << name(at) << " holds " << int(now) << ", which the program wrote, with no applied row "
          << "ending on it\n" << describe(all);
    }
  }

  // After an undo of everything: every row still applied has a reason to be.
  void expect_no_row_held_for_good() {
    const auto all = rows();
    const auto unit_of = [&](const fm_core::JournalEntry& e) {
      std::vector<const fm_core::JournalEntry*> out;
      for (const auto& o : all)
        if (o.id == e.id || (e.group_id && o.group_id == e.group_id)) out.push_back(&o);
      return out;
    };
    const auto changed = [&](const fm_core::JournalEntry& e) {
      return g_.game.byte(byte_of(e)) != e.new_raw;
    };
    const auto behind_newer = [&](const fm_core::JournalEntry& e) {
      return std::any_of(all.begin(), all.end(), [&](const auto& n) {
        return n.status == "applied" && n.id > e.id && byte_of(n) == byte_of(e);
      });
    };
    // A CA/PA row of the player's in a group the game changed elsewhere, which stays applied
    // whole: it holds its byte once the rows over it are undone.
    const auto held_by_changed_group = [&](const fm_core::JournalEntry& e) {
      return std::any_of(all.begin(), all.end(), [&](const auto& h) {
        if (h.status != "applied" || h.field_kind != "ca_pa" || h.first_name != e.first_name ||
            !h.group_id || h.group_id == e.group_id)
          return false;
        const auto unit = unit_of(h);
        return std::any_of(unit.begin(), unit.end(), [&](const auto* u) {
          return u->attr != h.attr && changed(*u) && !behind_newer(*u);
        });
      });
    };
    for (const auto& e : all) {
      if (e.status != "applied") continue;
      const auto unit = unit_of(e);
      const bool excused = std::any_of(unit.begin(), unit.end(), [&](const auto* u) {
        return changed(*u) || behind_newer(*u) ||
               (u->field_kind == "ca_pa" && held_by_changed_group(*u));
      });
      EXPECT_TRUE(excused) << "row " << e.id << " (" << e.attr << " of " << e.first_name
                           << ") applied for good\n" << describe(all);
    }
  }

  // The CA/PA rule refuses no more than it must: each unit it refused in `whole` is refused
  // again when asked for alone right after it.
  void expect_refused_alone_again(const fm_core::RollbackResult& whole) {
    for (const auto& x : whole.failed) {
      if (x.reason.rfind("would leave CA", 0) != 0) continue;
      const std::string before = describe(rows());
      const fm_core::RollbackResult alone = g_.undo({x.id});
      EXPECT_TRUE(alone.restored.empty())
          << "row " << x.id << " refused by the undo of everything (" << x.reason
          << "), then undone alone\n" << before;
    }
  }

  // Each CA/PA refusal of `answer` followed once, right after it with the game unchanged: the
  // refused row undone with every row its reason names restores it and them. A row said to be
  // held for good stays applied when undone with any set of its player's applied rows (every
  // set up to 6 rows, else all of them at once). The journal and the bytes are put back after
  // each call, so the run goes on as if none had been made.
  void expect_reasons_hold(const fm_core::RollbackResult& answer) {
    sqlite3* db = g_.journal.db();
    ASSERT_TRUE(fm_core::sqlite_exec(db, "DROP TABLE IF EXISTS temp.kept_journal; CREATE TEMP "
                                         "TABLE kept_journal AS SELECT * FROM journal"));
    std::map<std::uint64_t, std::uint8_t> kept_bytes;
    for (std::uint64_t at : bytes_) kept_bytes[at] = g_.game.byte(at);
    const std::size_t kept_log = log_.size();
    const auto put_back = [&] {
      ASSERT_TRUE(fm_core::sqlite_exec(
          db, "DELETE FROM journal; INSERT INTO journal SELECT * FROM temp.kept_journal"));
      for (const auto& [at, value] : kept_bytes) g_.game.set(at, value);
      log_.resize(kept_log);
    };
    const auto all = rows();
    const auto status = [&](std::int64_t id) {
      return (*fm_core::journal_get_entry(g_.journal, id))->status;
    };
    for (const auto& x : answer.failed) {
      if (x.reason.rfind("would leave CA", 0) != 0) continue;
      ++followed_;
      const std::string before = describe(all);
      if (x.reason.find("cannot be undone") == std::string::npos) {
        std::vector<std::int64_t> which = rows_to_undo_with(x.reason);
        EXPECT_TRUE(!which.empty() || x.reason.ends_with(": undo this one on its own")) << x.reason;
        which.push_back(x.id);
        (void)g_.undo(which);
        for (std::int64_t id : which)
          EXPECT_EQ(status(id), "undone") << "row " << x.id << " (" << x.reason
                                          << ") undone as told: row " << id << " not\n" << before;
        put_back();
        continue;
      }
      std::string player;
      for (const auto& e : all)
        if (e.id == x.id) player = e.first_name;
      std::vector<std::int64_t> others;
      for (const auto& e : all)
        if (e.status == "applied" && e.first_name == player && e.id != x.id) others.push_back(e.id);
      const std::size_t sets = others.size() <= 6 ? std::size_t{1} << others.size() : 1;
      for (std::size_t set = 0; set < sets; ++set) {
        std::vector<std::int64_t> which{x.id};
        for (std::size_t k = 0; k < others.size(); ++k)
          if (sets == 1 || (set >> k & 1)) which.push_back(others[k]);
        (void)g_.undo(which);
        EXPECT_EQ(status(x.id), "applied")
            << "row " << x.id << " (" << x.reason << ") undone with "
            << ::testing::PrintToString(which) << "\n" << before;
        put_back();
      }
    }
  }

  // The journal and the bytes, to look at a failing seed.
  std::string describe(const std::vector<fm_core::JournalEntry>& all) {
    std::ostringstream out;
    for (const auto& e : all)
      out << "  #" << e.id << " " << e.first_name << " " << e.attr << " " << e.old_raw << "->"
          << e.new_raw << " " << e.status << (e.group_id ? " group " + *e.group_id : "")
          << ", byte now " << int(g_.game.byte(byte_of(e))) << "\n";
    return out.str();
  }

  // `settled`: right after a settle, which also keeps CA at most PA where it settled CA/PA rows,
  // unless the game set the player's CA or PA itself.
  void judge(const std::set<std::uint64_t>& touched, bool settled) {
    EXPECT_TRUE(fm_core::pending_rows(g_.journal)->empty());
    std::map<std::string, std::set<std::string>> group_statuses;
    const auto all = rows();
    for (const auto& e : all)
      if (e.group_id) group_statuses[*e.group_id].insert(e.status);
    for (const auto& [group, statuses] : group_statuses)
      EXPECT_EQ(statuses.size(), 1u) << "group " << group << " part undone";
    // The record tells the settle how far the undo got, and a settle never refuses an ending
    // for what the game did to CA or PA: every byte the game left alone holds what the journal
    // describes, the other ability byte of a player whose CA or PA the game set included.
    // Not so after an older copy's undo where the game set a byte: the settle then keeps applied
    // the rows whose values may still be the program's.
    if (!older_ || touched.empty()) {
      for (std::uint64_t at : misstated())
        EXPECT_TRUE(touched.count(at)) << name(at) << " misstated, the game left it alone";
    }
    std::map<std::uint64_t, bool> undone_seen;  // rows come in id order
    for (const auto& e : all) {
      const std::uint64_t at = byte_of(e);
      bool& seen = undone_seen[at];
      EXPECT_FALSE(seen && e.status == "applied")
          << "row " << e.id << " applied over an older row undone on " << name(at);
      // Of the rows undone on a byte only the oldest leaves its old value there: a newer one's
      // may have been written and then overwritten by the undo of the next. On a byte the game
      // changed, the change may have come after the write.
      const bool oldest_undone = !seen && e.status == "undone";
      seen = seen || e.status == "undone";
      if (!oldest_undone || touched.count(at) || outvoted(player_of(at))) continue;
      bool written = false;
      for (const auto& [addr, value] : log_) written = written || (addr == at && value == e.old_raw);
      const bool found = held_at_settle_[at].count(static_cast<std::uint8_t>(e.old_raw)) > 0;
      EXPECT_TRUE(written || found) << "row " << e.id << " undone, its old value "
                                    << e.old_raw << " never written to " << name(at);
    }
    for (int i = 0; i < kPlayers; ++i) {
      // An older copy's undo knew no CA/PA rule: where it died, CA may stand above PA.
      if (!settled || older_ || !ca_pa_settled_.count(kFirst[i]) ||
          ability_set_by_game_.count(kFirst[i]) || i == kPlayers - 1)
        continue;
      const std::uint64_t p = player_[static_cast<std::size_t>(i)];
      EXPECT_LE(g_.game.byte(p + fm_core::kCaOffset), g_.game.byte(p + fm_core::kPaOffset))
          << kFirst[i] << ": CA above PA";
    }
  }

  bool older_;
  int followed_ = 0;  // refusals followed
  std::mt19937 rng_;
  int apart_;                             // the player whose units share no byte, or -1
  std::set<std::string> apart_fields_;    // the fields his units have written
  UndoGame g_;
  const std::vector<std::uint64_t>& player_ = g_.players;
  const std::vector<std::int64_t>& ids_ = g_.ids;
  std::vector<fm_core::JournalEntry> written_;  // the rows as the applies wrote them
  std::vector<std::uint64_t> bytes_;  // per player: heading, passing, finishing, CA, PA
  std::map<std::uint64_t, std::uint8_t> start_;
  std::set<std::uint64_t> touched_;  // the bytes the game changed on its own
  std::vector<std::pair<std::uint64_t, std::uint8_t>> log_;  // the program's writes from the undo on
  std::map<std::uint64_t, std::set<std::uint8_t>> held_at_settle_;
  std::map<std::uint64_t, std::uint8_t> settle_start_bytes_;  // at the last settle's start
  std::set<std::string> ca_pa_settled_;
  std::set<std::string> ability_set_by_game_;  // players whose CA or PA the game set
  // Per byte the game set: the number of the program's writes logged before its last set.
  std::map<std::uint64_t, std::size_t> game_set_after_;
  // Per byte: the values an older copy's undo wrote over; the players one of whose bytes the
  // game set back to such a value.
  std::map<std::uint64_t, std::set<std::uint8_t>> written_over_;
  std::set<int> set_back_by_game_;
  std::set<std::int64_t> written_back_;  // the rows of the units an older copy wrote back whole
  std::set<int> outvoted_;               // the players outvoted_players() found at the settle
};

// Runs the seeds from TALLOWICK_SETTLE_SEED with the undo `dead` dying; `what` names them.
void run_seeds(DeadUndo dead, const char* what) {
  const int seed = env_or("TALLOWICK_SETTLE_SEED", 1);
  const int runs = env_or("TALLOWICK_SETTLE_RUNS", kDefaultRuns);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int done = 0, followed = 0;
  for (int k = 0; k < runs && std::chrono::steady_clock::now() < give_up; ++k, ++done) {
    SCOPED_TRACE("seed " + std::to_string(seed + k));
    SettleRun run(static_cast<unsigned>(seed + k), dead);
    run.go();
    followed += run.refusals_followed();
    if (::testing::Test::HasFailure()) break;  // the first failing seed is the one to look at
  }
  std::printf("random settle runs%s: %d from seed %d, %d refusals followed\n", what, done, seed,
              followed);
}

TEST(UndoRandomSettle, EveryRunKeepsWhatTheSettlePromises) { run_seeds(DeadUndo::kToday, ""); }

TEST(UndoRandomSettle, AnOlderCopysUndoLeavesNoValueOfTheProgramWithoutItsRow) {
  run_seeds(DeadUndo::kOlderCopy, " of an older copy's undo");
}

}  // namespace
}  // namespace edit_test
