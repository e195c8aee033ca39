// bench_players.hpp — the generated player lists the benchmarks run on, so that they measure the
// same kind of world: a random source with the two draws every generator makes, name words of
// syllables (some non-ASCII), the 3000 club names, dates, and the plausible world of
// `generate_players` (many distinct names, free agents, missing abilities and contracts,
// attributes that follow ability, one to three strong positions each). Deterministic: the same
// count always gives the same list.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "fm_core/game_link/player.hpp"

namespace bench {

// Uniform draws over one 64-bit Mersenne twister the caller owns.
struct Draw {
  std::mt19937_64& rng;
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
};

// A capitalised word of `parts` syllables.
std::string syllable_word(Draw& draw, int parts);
// 3000 club names, every third without the "FC " prefix.
std::vector<std::string> club_names(Draw& draw);
// "YYYY-MM-DD" with the year in [y0, y1] and the day in 1..28.
std::string random_date(Draw& draw, int y0, int y1);

// The plausible world of `count` players (seed 2027), addresses 0x10000000 + i * 0x1000.
std::vector<fm_core::Player> generate_players(std::size_t count);

}  // namespace bench
