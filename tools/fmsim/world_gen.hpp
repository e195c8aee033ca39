// world_gen.hpp — makes a plausible world of N players from a seed: nations with their name
// pools (non-ASCII names, names with blanks, single-name players), clubs of several levels,
// players whose attributes, positions, abilities, reputation and wages follow their ability the
// way the game's do, contracts with clauses and bonus lists, regens with high ids, and a fixed
// set of broken objects and decoys. The same count and seed always give the same world.
#pragma once

#include <cstdint>

#include "world.hpp"

namespace fmsim {

World generate_world(std::uint32_t count, std::uint64_t seed);

// Ids of generated regens start here (real players stay below 2,000,500,000).
inline constexpr std::uint32_t kGeneratedRegenIdBase = 2050000000;

}  // namespace fmsim
