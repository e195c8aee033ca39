// layout.hpp — puts a World into this process's memory the way the game holds it: player objects
// with their name cells and strings, team, club and nation objects, contracts with clause,
// competition-win and award lists, the club-detection objects, padding and decoys. The offsets
// are those the tool's decoder and writers use (README.md lists them). Everything lives in
// mappings owned by the returned GameMemory, so dropping it unmaps the lot.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapping.hpp"
#include "padding.hpp"
#include "world.hpp"
#include "world_json.hpp"

namespace fmsim {

// Addresses of the module's virtual tables, as the objects carry them.
struct ClassTables {
  std::uint64_t player = 0;
  std::uint64_t contract = 0;
  std::uint64_t contract_base = 0;  // the other class that "foreign" contracts carry
  std::uint64_t team = 0;
  std::uint64_t club = 0;
  std::uint64_t nation = 0;
  std::uint64_t award = 0;
  std::uint64_t club_detect = 0;
  std::uint64_t club_view = 0;  // the second object of club detection
};

class GameMemory {
 public:
  Addresses addresses;  // players, contracts, broken players
  std::vector<std::uint64_t> club_detect_objects;

  // Addresses of the player objects with this identity (birth as "YYYY-MM-DD"), ascending.
  std::vector<std::uint64_t> find(const std::string& first, const std::string& last, const std::string& birth) const;
  std::uint64_t resident_bytes() const;  // bytes of the object heap and padding

 private:
  friend GameMemory lay_out(const World&, const ClassTables&, std::uint64_t, Padding);
  std::vector<Mapping> maps_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> identities_;
};

// `seed` chooses the filler bytes and decoy places. The objects go into the heap range that
// `padding` kept (a fresh Padding without padding is made when it was not started); the call
// waits for the padding to be filled and keeps it.
GameMemory lay_out(const World& world, const ClassTables& tables, std::uint64_t seed, Padding padding);

}  // namespace fmsim
