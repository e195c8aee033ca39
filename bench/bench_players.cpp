// bench_players.cpp — the shared player generator of the benchmarks.
#include "bench_players.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace bench {

std::string syllable_word(Draw& draw, int parts) {
  static const char* syllables[] = {"ka", "lo",  "mi",  "ner", "to", "sa", "vic", "ez",
                                    "an", "ri",  "bo",  "çe",  "ğu", "ös", "ün",  "ma",
                                    "de", "son", "ski", "ov",  "ra", "li"};
  std::string w;
  for (int k = 0; k < parts; ++k)
    w += syllables[draw.uniform(0, static_cast<int>(std::size(syllables)) - 1)];
  // Only a lead byte in a to z is capitalised, by subtracting 32. A word that starts with "çe" or
  // "ös" opens with a UTF-8 lead byte outside that range and stays lower-case, which keeps the
  // sequence valid.
  w[0] = static_cast<char>(w[0] >= 'a' && w[0] <= 'z' ? w[0] - 32 : w[0]);
  return w;
}

// Nothing removes duplicates, so two entries can hold the same name and their players then count
// as one club.
std::vector<std::string> club_names(Draw& draw) {
  std::vector<std::string> clubs;
  for (int c = 0; c < 3000; ++c)
    clubs.push_back((c % 3 ? "FC " : "") + syllable_word(draw, draw.uniform(2, 3)));
  return clubs;
}

std::string random_date(Draw& draw, int y0, int y1) {
  // Drawn one after the other, so the sequence does not hang on argument evaluation order.
  const int day = draw.uniform(1, 28);
  const int month = draw.uniform(1, 12);
  const int year = draw.uniform(y0, y1);
  char buf[16];
  // Zero padding keeps the year in the first four characters, where generate_players reads it
  // back.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// Every value comes from one random sequence, club names first, then player by player. Adding,
// removing or reordering a draw changes everything generated after it, so figures measured before
// and after would rest on different lists.
std::vector<fm_core::Player> generate_players(std::size_t count) {
  std::mt19937_64 rng(2027);
  Draw draw{rng};
  const char* firsts[] = {"Ann",    "Bob",    "Carlos", "David",  "Emre",   "Fábio",
                          "Çağlar", "Gökhan", "Hugo",   "Ivan",   "Jan",    "Karim",
                          "Luka",   "Mateo",  "Nikos",  "Oliver", "Pedro",  "Quentin",
                          "Rafael", "Sven",   "Tomás",  "Umut",   "Viktor", "Wout",
                          "Xavi",   "Yusuf",  "Zoë",    "ΣΟΦΟΣ",  "Jürgen", "Ødegaard"};
  const int first_count = static_cast<int>(std::size(firsts));
  const std::vector<std::string> clubs = club_names(draw);
  std::vector<std::string> nations;
  // The first two letters count n in base 26, so all 150 codes differ: n = 27 gives "BBH".
  for (int n = 0; n < 150; ++n)
    nations.push_back(std::string{static_cast<char>('A' + n % 26),
                                  static_cast<char>('A' + n / 26 % 26),
                                  static_cast<char>('A' + n * 7 % 26)});
  const int club_last = static_cast<int>(clubs.size()) - 1;
  const int nation_last = static_cast<int>(nations.size()) - 1;

  std::vector<fm_core::Player> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    fm_core::Player p;
    p.addr = 0x10000000 + i * 0x1000;
    p.first_name = firsts[draw.uniform(0, first_count - 1)];
    p.last_name = syllable_word(draw, draw.uniform(2, 4));
    p.birth = random_date(draw, 1975, 2011);
    p.birth_year = static_cast<std::uint16_t>(std::stoi(p.birth.substr(0, 4)));
    // Kept apart from p.ca because attributes, potential, wage and value follow it even for a
    // player whose p.ca is left unset.
    const int ca = draw.uniform(30, 190);
    p.attrs.resize(fm_core::kAttributeCount);
    // Ability 190 gives 19 plus or minus 5, clamped to 14..20; ability 30 gives 1..8.
    for (auto& a : p.attrs)
      a = static_cast<std::uint8_t>(std::clamp(ca / 10 + draw.uniform(-5, 5), 1, 20));
    if (!draw.chance(0.15)) p.club = clubs[draw.uniform(0, club_last)];
    if (!draw.chance(0.02)) p.nation_code = nations[draw.uniform(0, nation_last)];
    p.positions.assign(fm_core::kPositionCount, 1);
    // Draws may hit the same slot twice, so three rounds can leave fewer than three strong
    // positions.
    for (int k = draw.uniform(1, 3); k > 0; --k)
      p.positions[draw.uniform(0, 14)] = static_cast<std::uint8_t>(draw.uniform(12, 20));
    if (!draw.chance(0.03)) p.ca = static_cast<std::uint8_t>(ca);
    // Potential is never below the drawn ability, and the cap turns 190 + 60 into 200. It goes
    // missing independently of p.ca, so either can be present alone.
    if (!draw.chance(0.03))
      p.pa = static_cast<std::uint8_t>(std::min(200, ca + draw.uniform(0, 60)));
    if (p.club) {
      p.contract_end = random_date(draw, 2026, 2032);
      p.contract_start = random_date(draw, 2018, 2026);
      p.wage = draw.chance(0.05) ? 0 : static_cast<std::uint64_t>(ca) * ca * draw.uniform(1, 30);
    }
    if (draw.chance(0.2))
      p.release_fee = static_cast<std::uint64_t>(draw.uniform(0, 100)) * 1'000'000;
    // Takes no draw: ability 100 gives 10,001,000.
    p.est_value = static_cast<std::uint64_t>(ca) * ca * ca * 10 + 1000;
    p.hidden.consistency = static_cast<std::uint8_t>(draw.uniform(1, 20));
    p.personality.ambition = static_cast<std::uint8_t>(draw.uniform(1, 20));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace bench
