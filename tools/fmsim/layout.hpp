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

struct LayoutOptions {
  std::uint64_t pad_mib = 0;  // unrelated, resident memory around the objects
  std::uint64_t seed = 1;     // for the filler bytes and decoy places
};

class GameMemory {
 public:
  Addresses addresses;  // players, contracts, broken players
  std::vector<std::uint64_t> club_detect_objects;

  // Addresses of the player objects with this identity (birth as "YYYY-MM-DD"), ascending.
  std::vector<std::uint64_t> find(const std::string& first, const std::string& last, const std::string& birth) const;
  std::uint64_t resident_bytes() const;  // bytes of the object heap and padding

 private:
  friend GameMemory lay_out(const World&, const ClassTables&, const LayoutOptions&);
  std::vector<Mapping> maps_;
  std::unordered_map<std::string, std::vector<std::uint64_t>> identities_;
};

GameMemory lay_out(const World& world, const ClassTables& tables, const LayoutOptions& options);

}  // namespace fmsim
