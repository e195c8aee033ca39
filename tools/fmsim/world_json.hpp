// world_json.hpp — the world file: reading a World from JSON (every field of every object can be
// stated, defaults fill the rest) and writing one back in the same format. README.md documents
// the format. Reading rejects anything it does not understand with a WorldError that names the
// place ("players[2].contract.clauses[0].type: ..."); it never accepts a value out of range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "world.hpp"

namespace fmsim {

World world_from_json(const nlohmann::json& j);

// Reads and parses a world file; errors name the file.
World load_world(const std::string& path);

// Where the objects of a laid-out world lie, by index into players / broken_players.
struct Addresses {
  std::vector<std::uint64_t> players;
  std::vector<std::uint64_t> contracts;  // 0 for players without a contract
  std::vector<std::uint64_t> broken;
};

// The world in the format world_from_json reads. With addresses, each player also gets "addr"
// (and "contract_addr"), which the reader ignores.
nlohmann::json world_to_json(const World& w, const Addresses* where = nullptr);

}  // namespace fmsim
