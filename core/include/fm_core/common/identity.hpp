// identity.hpp — `Identity`, the key that ties journal rows, snapshot rows, edit packs, undo and
// refreshes to one player: first name, last name and birth ("YYYY-MM-DD"). Identities match
// exactly: same bytes, no trimming, no case folding.
#pragma once

#include <cstddef>
#include <functional>
#include <string>


namespace fm_core {

struct Identity {
  std::string first_name;
  std::string last_name;
  std::string birth;  // "YYYY-MM-DD"
  bool operator==(const Identity&) const = default;
};

using NameKey = Identity;

struct IdentityHash {
  std::size_t operator()(const Identity& id) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(id.first_name);
    seed ^= h(id.last_name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(id.birth) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

}  // namespace fm_core
