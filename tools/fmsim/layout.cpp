// layout.cpp — the object heap of the simulated game. Objects are bump-allocated in 32 MiB
// chunks in world order (each player followed by its contract and lists, strings interned), with
// unrelated filler bytes wherever the tool reads nothing, so that a reader using a wrong offset
// sees garbage rather than a lucky zero. 200,000 players take about 250 MiB and well under a
// second. The padding (padding.hpp) is filled meanwhile on other threads.
#include "layout.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fmsim {

Mapping map_anonymous(std::size_t size, bool populate, int prot) {
  void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap of " + std::to_string(size) + " bytes");
  if (populate) {
    // Huge pages where the system offers them: touching gigabytes in 4 KiB pages costs seconds
    // on a virtual machine, in 2 MiB pages a fraction of that.
    madvise(p, size, MADV_HUGEPAGE);
    madvise(p, size, MADV_POPULATE_WRITE);
  }
  return Mapping(p, size);
}

namespace {

constexpr std::size_t kChunk = 32u << 20;
constexpr std::uint64_t kLayoutPage = 4096;

// Player object offsets (the game's layout).
constexpr std::uint32_t kTeam = 304, kPositionsAt = 336, kAttrsAt = 351, kReputation = 566, kCa = 612, kPa = 614,
                        kUid = 660, kFirstName = 728, kLastName = 736, kNation = 752, kPersonalityAt = 760,
                        kBirthDay = 784, kBirthYear = 786, kContract = 816;

template <class T>
void put(std::uint8_t* p, std::uint32_t off, T v) {
  std::memcpy(p + off, &v, sizeof v);
}

// Bump allocation in 32 MiB chunks, carved from the address range that the padding kept for
// the heap (so the objects lie between padding), or mapped anywhere once that range is used up.
class Heap {
 public:
  Heap(std::vector<Mapping>& maps, Mapping area) : maps_(maps), area_(std::move(area)) {}
  ~Heap() {
    // Hand the used part of the range to the owner; give the rest back.
    if (!area_) return;
    std::uint64_t start = area_.address(), size = area_.size();
    area_.release();
    if (area_used_ < size) munmap(reinterpret_cast<void*>(start + area_used_), size - area_used_);
    if (area_used_) maps_.push_back(Mapping(reinterpret_cast<void*>(start), area_used_));
  }

  // `size` fresh bytes aligned to `align`; zero-filled.
  std::uint64_t alloc(std::size_t size, std::size_t align = 16) {
    std::uint64_t at = (cursor_ + align - 1) / align * align;
    if (cursor_ == 0 || at + size > end_) {
      std::size_t chunk = std::max(kChunk, (size + kLayoutPage - 1) / kLayoutPage * kLayoutPage);
      if (area_ && area_.size() - area_used_ >= chunk) {
        std::uint8_t* p = area_.data() + area_used_;
        mprotect(p, chunk, PROT_READ | PROT_WRITE);
        madvise(p, chunk, MADV_HUGEPAGE);
        madvise(p, chunk, MADV_POPULATE_WRITE);
        area_used_ += chunk;
        cursor_ = reinterpret_cast<std::uint64_t>(p);
      } else {
        maps_.push_back(map_anonymous(chunk, true));
        cursor_ = maps_.back().address();
      }
      end_ = cursor_ + chunk;
      at = cursor_;
    }
    cursor_ = at + size;
    return at;
  }
  static std::uint8_t* ptr(std::uint64_t addr) { return reinterpret_cast<std::uint8_t*>(addr); }

 private:
  std::vector<Mapping>& maps_;
  Mapping area_;
  std::size_t area_used_ = 0;
  std::uint64_t cursor_ = 0, end_ = 0;
};

std::string identity_key(const std::string& first, const std::string& last, const std::string& birth) {
  std::string key = first;
  key += '\0';
  key += last;
  key += '\0';
  key += birth;
  return key;
}

class Builder {
 public:
  Builder(std::vector<Mapping>& maps, Mapping heap_area, const ClassTables& t, std::uint64_t seed)
      : heap_(maps, std::move(heap_area)), t_(t), seed_(seed) {
    unreadable_ = map_anonymous(kLayoutPage, false, PROT_NONE);
  }

  // A game string: u32 length, then the bytes.
  std::uint64_t string(const std::string& s) {
    auto it = strings_.find(s);
    if (it != strings_.end()) return it->second;
    std::uint64_t at = heap_.alloc(4 + s.size(), 8);
    put<std::uint32_t>(Heap::ptr(at), 0, static_cast<std::uint32_t>(s.size()));
    std::memcpy(Heap::ptr(at) + 4, s.data(), s.size());
    return strings_[s] = at;
  }
  // A name cell: 8 bytes holding the string's address.
  std::uint64_t name_cell(const GameText& text) {
    if (!text) return 0;
    auto it = cells_.find(*text);
    if (it != cells_.end()) return it->second;
    std::uint64_t at = heap_.alloc(8, 8);
    put<std::uint64_t>(Heap::ptr(at), 0, string(*text));
    return cells_[*text] = at;
  }
  std::uint64_t object(std::size_t size, std::uint64_t vtable) {
    std::uint64_t at = heap_.alloc(size);
    fill_unrelated(Heap::ptr(at), size, seed_ + at);
    put<std::uint64_t>(Heap::ptr(at), 0, vtable);
    return at;
  }

  void nations(const std::vector<Nation>& list) {
    for (const Nation& n : list) {
      std::uint64_t at = object(64, t_.nation);
      put<std::uint64_t>(Heap::ptr(at), 24, string(n.name));
      put<std::uint64_t>(Heap::ptr(at), 40, string(n.code));
      nations_[n.code] = at;
    }
  }
  void clubs(const std::vector<Club>& list) {
    for (const Club& c : list) {
      std::uint64_t club = object(256, t_.club);
      put<std::uint32_t>(Heap::ptr(club), 12, c.id);
      put<std::uint64_t>(Heap::ptr(club), 200, string(c.name));
      put<std::uint64_t>(Heap::ptr(club), 208, c.nation ? nations_.at(*c.nation) : 0);
      for (int team = 0; team < 2; ++team) {
        std::uint64_t at = object(64, t_.team);
        put<std::uint64_t>(Heap::ptr(at), 48, club);
        put<std::uint32_t>(Heap::ptr(at), 8, static_cast<std::uint32_t>(team));
        teams_[c.name][team] = at;
      }
    }
  }

  std::uint64_t contract(const Contract& c) {
    std::uint64_t at = object(kContractObjectSize, c.foreign_class ? t_.contract_base : t_.contract);
    std::uint8_t* p = Heap::ptr(at);
    put<std::uint32_t>(p, 32, c.wage_raw);
    put<std::uint16_t>(p, 68, static_cast<std::uint16_t>((c.start.day & 0x1FF) | (c.start_flags << 9)));
    put<std::uint16_t>(p, 70, c.start.year);
    put<std::uint16_t>(p, 72, c.end.day);
    put<std::uint16_t>(p, 74, c.end.year);
    std::uint64_t begin = 0, end = 0, cap = 0;
    if (!c.clauses.empty() || c.spare_items) {
      begin = heap_.alloc(8 * (c.clauses.size() + c.spare_items), 8);
      for (std::size_t i = 0; i < c.clauses.size(); ++i) {
        put<std::uint32_t>(Heap::ptr(begin), static_cast<std::uint32_t>(8 * i), c.clauses[i].amount);
        put<std::uint32_t>(Heap::ptr(begin), static_cast<std::uint32_t>(8 * i + 4), (std::uint32_t{c.clauses[i].type} << 16) | c.clauses[i].param);
      }
      end = begin + 8 * c.clauses.size();
      cap = end + 8 * c.spare_items;
    }
    put<std::uint64_t>(p, 104, begin);
    put<std::uint64_t>(p, 112, end);
    put<std::uint64_t>(p, 120, cap);
    begin = end = 0;
    if (!c.competition_wins.empty()) {
      begin = heap_.alloc(32 * c.competition_wins.size(), 8);
      for (std::size_t i = 0; i < c.competition_wins.size(); ++i) {
        std::uint8_t* item = Heap::ptr(begin + 32 * i);
        fill_unrelated(item, 32, seed_ + begin + i);
        put<std::uint32_t>(item, 20, c.competition_wins[i].id);
        put<std::uint32_t>(item, 24, c.competition_wins[i].amount);
      }
      end = begin + 32 * c.competition_wins.size();
    }
    put<std::uint64_t>(p, 128, begin);
    put<std::uint64_t>(p, 136, end);
    put<std::uint64_t>(p, 144, end);
    std::uint64_t holder = 0;
    if (!c.awards.empty()) {
      holder = heap_.alloc(16, 8);
      std::uint64_t items = heap_.alloc(16 * c.awards.size(), 8);
      for (std::size_t i = 0; i < c.awards.size(); ++i) {
        std::uint64_t award = c.awards[i].object ? object(16, t_.award) : unreadable_.address() + 16 * i;
        put<std::uint64_t>(Heap::ptr(items), static_cast<std::uint32_t>(16 * i), award);
        put<std::uint32_t>(Heap::ptr(items), static_cast<std::uint32_t>(16 * i + 8), c.awards[i].amount);
      }
      put<std::uint64_t>(Heap::ptr(holder), 0, items);
      put<std::uint64_t>(Heap::ptr(holder), 8, items + 16 * c.awards.size());
    }
    put<std::uint64_t>(p, 152, holder);
    for (const BytePatch& patch : c.patches) std::memcpy(p + patch.offset, patch.bytes.data(), patch.bytes.size());
    return at;
  }

  // Lays out one player; gives (object, contract) addresses.
  std::pair<std::uint64_t, std::uint64_t> player(const Player& pl) {
    std::uint64_t at = object(kPlayerObjectSize, t_.player);
    std::uint8_t* p = Heap::ptr(at);
    put<std::uint64_t>(p, kTeam, pl.club ? teams_.at(*pl.club)[pl.team] : 0);
    std::memcpy(p + kPositionsAt, pl.positions.data(), kPositions);
    std::memcpy(p + kAttrsAt, pl.attr_bytes.data(), kGameAttributeCount);
    put<std::uint16_t>(p, kReputation, pl.reputation);
    p[kCa] = pl.ca;
    p[kPa] = pl.pa;
    put<std::uint32_t>(p, kUid, pl.uid);
    put<std::uint64_t>(p, kFirstName, name_cell(pl.first_name));
    put<std::uint64_t>(p, kLastName, name_cell(pl.last_name));
    put<std::uint64_t>(p, kNation, pl.nation ? nations_.at(*pl.nation) : 0);
    std::memcpy(p + kPersonalityAt, pl.personality.data(), kPersonality);
    put<std::uint16_t>(p, kBirthDay, pl.birth.day);
    put<std::uint16_t>(p, kBirthYear, pl.birth.year);
    std::uint64_t contract_at = pl.contract ? contract(*pl.contract) : 0;
    put<std::uint64_t>(p, kContract, contract_at);
    for (const BytePatch& patch : pl.patches) std::memcpy(p + patch.offset, patch.bytes.data(), patch.bytes.size());
    if (pl.first_name) {
      if (auto birth = format_date(pl.birth)) {
        identity_keys_.emplace_back(identity_key(*pl.first_name, pl.last_name.value_or(""), *birth), at);
      }
    }
    return {at, contract_at};
  }

  // Club detection: an object with the detection table whose +0x80 leads to an object whose
  // +0x10 is a team pointer. `team` 0 makes a decoy whose chain ends early.
  std::uint64_t club_detect(std::uint64_t team, bool second_object = true) {
    std::uint64_t a = object(0x90, t_.club_detect);
    std::uint64_t b = 0;
    if (second_object) {
      b = object(0x20, t_.club_view);
      put<std::uint64_t>(Heap::ptr(b), 0x10, team);
    }
    put<std::uint64_t>(Heap::ptr(a), 0x80, b);
    return a;
  }
  std::uint64_t first_team(const std::string& club) const { return teams_.at(club)[0]; }

  Mapping take_unreadable() { return std::move(unreadable_); }
  std::vector<std::pair<std::string, std::uint64_t>> identity_keys_;

 private:
  Heap heap_;
  const ClassTables& t_;
  std::uint64_t seed_;
  Mapping unreadable_;
  std::unordered_map<std::string, std::uint64_t> strings_, cells_, nations_;
  std::unordered_map<std::string, std::array<std::uint64_t, 2>> teams_;
};

}  // namespace

std::vector<std::uint64_t> GameMemory::find(const std::string& first, const std::string& last, const std::string& birth) const {
  auto it = identities_.find(identity_key(first, last, birth));
  return it == identities_.end() ? std::vector<std::uint64_t>{} : it->second;
}

std::uint64_t GameMemory::resident_bytes() const {
  std::uint64_t n = 0;
  for (const Mapping& m : maps_) n += m.size();
  return n;
}

GameMemory lay_out(const World& world, const ClassTables& tables, std::uint64_t seed, Padding padding) {
  GameMemory out;
  std::vector<Mapping>& maps = out.maps_;
  if (!padding.started()) padding = Padding::start(0, seed);
  // A small region of unrelated heap that is always there: decoys live in it.
  maps.push_back(map_anonymous(4u << 20, true));
  fill_unrelated(maps.back().data(), maps.back().size(), seed * 977);
  const std::size_t scrap = maps.size() - 1;

  {
    Builder b(maps, padding.take_heap_area(), tables, seed);
    b.nations(world.nations);
    b.clubs(world.clubs);
    for (const Player& p : world.players) {
      auto [addr, contract] = b.player(p);
      out.addresses.players.push_back(addr);
      out.addresses.contracts.push_back(contract);
    }
    for (const Player& p : world.broken_players) out.addresses.broken.push_back(b.player(p).first);
    for (const std::string& club : world.my_clubs) out.club_detect_objects.push_back(b.club_detect(b.first_team(club)));
    for (std::uint32_t i = 0; i < world.decoys.club_detect; ++i) b.club_detect(0, i % 2 == 0);
    out.identities_.reserve(b.identity_keys_.size());
    for (auto& [key, addr] : b.identity_keys_) out.identities_[std::move(key)].push_back(addr);
    maps.push_back(b.take_unreadable());
  }
  for (auto& [key, list] : out.identities_) std::sort(list.begin(), list.end());

  // Stray copies of the player table address: aligned ones in the scrap region, misaligned ones
  // next to them. Each sits at least a player block before the region's end.
  std::uint8_t* base = maps[scrap].data();
  const std::uint64_t span = maps[scrap].size() - 2 * kPlayerObjectSize;
  std::uint64_t x = seed;
  for (std::uint32_t i = 0; i < world.decoys.stray + world.decoys.misaligned; ++i) {
    x = filler_word(x + i) & 0x0FFFFFFFFFFFFFFFULL;
    std::uint64_t at = (x % span) & ~std::uint64_t{7};
    if (i >= world.decoys.stray) at += 4;
    std::memcpy(base + at, &tables.player, 8);
  }
  // Objects that run into an unreadable page: the table address, then the end of the mapping.
  for (std::uint32_t i = 0; i < world.decoys.truncated; ++i) {
    Mapping m = map_anonymous(2 * kLayoutPage, true);
    mprotect(m.data() + kLayoutPage, kLayoutPage, PROT_NONE);
    std::uint64_t at = kLayoutPage - 512;
    fill_unrelated(m.data(), kLayoutPage, seed + i);
    std::memcpy(m.data() + at, &tables.player, 8);
    maps.push_back(std::move(m));
  }
  for (Mapping& piece : padding.finish()) maps.push_back(std::move(piece));
  return out;
}

}  // namespace fmsim
