// clubs_test.cpp — the club pickers' name list (distinct, Unicode lower-case order, capitals
// first among equals) and the detection chain of the user's club over a fake memory image,
// with every way a chain can break.
#include "fm_core/game_link/clubs.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/game_link/player_image.hpp"

namespace fm_core {
namespace {

std::vector<Player> with_clubs(const std::vector<std::optional<std::string>>& clubs) {
  std::vector<Player> players(clubs.size());
  for (std::size_t i = 0; i < clubs.size(); ++i) players[i].club = clubs[i];
  return players;
}

TEST(DistinctTeamNames, DistinctAndOrderedByLowerCase) {
  struct Case {
    std::vector<std::optional<std::string>> clubs;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{std::nullopt}, {}},
      {{"beta", "Alpha", std::nullopt, "alpha", "Beta", "beta", "Çorum", "zeta"},
       {"Alpha", "alpha", "Beta", "beta", "zeta", "Çorum"}},
      {{"İstanbul", "ISTANBUL", "istanbul"}, {"ISTANBUL", "istanbul", "İstanbul"}},
  };
  for (const Case& c : cases) EXPECT_EQ(distinct_team_names(with_clubs(c.clubs)), c.expected);
}

class ClubDetection : public ::testing::Test {
 protected:
  // A club named `name` behind a team object; returns the team's address.
  std::uint64_t team(const std::string& name) {
    const std::uint64_t club = next(256);
    const std::uint64_t text = next(64);
    mem_.put<std::uint32_t>(club + 12, 4242);
    mem_.put<std::uint64_t>(club + 200, text);
    mem_.put<std::uint32_t>(text, static_cast<std::uint32_t>(name.size()));
    mem_.write(text + 4, std::as_bytes(std::span(name.data(), name.size())));
    const std::uint64_t t = next(64);
    mem_.put<std::uint64_t>(t + 48, club);
    return t;
  }
  // A detection object whose view points at `team_addr`; returns the object's address.
  std::uint64_t detector(std::uint64_t team_addr, bool with_view = true) {
    const std::uint64_t view = next(32);
    mem_.put<std::uint64_t>(view + kClubDetectTeamOffset, team_addr);
    const std::uint64_t object = next(0x100);
    mem_.put<std::uint64_t>(object + kClubDetectViewOffset, with_view ? view : 0);
    return object;
  }
  std::uint64_t next(std::size_t size) {
    const std::uint64_t at = cursor_;
    mem_.map(at, size);
    cursor_ += 0x1000;
    return at;
  }

  test_image::FakeMemory mem_;
  std::uint64_t cursor_ = 0x10'0000;
};

TEST_F(ClubDetection, ClubsInTheOrderFoundEachOnce) {
  const std::uint64_t home = team("Karaçam Spor");
  const std::uint64_t away = team("Yeniderespor");
  const std::vector<std::uint64_t> hits = {detector(home), detector(away), detector(home)};
  EXPECT_EQ(club_candidates_at(mem_, hits),
            (std::vector<std::string>{"Karaçam Spor", "Yeniderespor"}));
}

TEST_F(ClubDetection, BrokenChainsAreSkipped) {
  const std::uint64_t good = team("Karaçam Spor");
  const std::uint64_t nameless = next(64);  // its club pointer is 0
  // A detection object whose view pointer is so high that the team offset would wrap.
  const std::uint64_t wrapping = next(0x100);
  mem_.put<std::uint64_t>(wrapping + kClubDetectViewOffset, ~std::uint64_t{0} - 4);
  // A whole chain, but from an object below the lowest plausible address.
  const std::uint64_t low_view = next(32);
  mem_.put<std::uint64_t>(low_view + kClubDetectTeamOffset, team("Below The Floor"));
  mem_.map(0x400, 0x100);
  mem_.put<std::uint64_t>(0x400 + kClubDetectViewOffset, low_view);

  const std::vector<std::uint64_t> hits = {
      0x400,                        // below the floor
      detector(good, false),        // view pointer 0
      detector(0),                  // team pointer 0
      detector(nameless),           // no club name
      wrapping,                     // view + 0x10 would wrap around
      0xDEAD'0000,                  // unreadable object
      detector(good),
  };
  EXPECT_EQ(club_candidates_at(mem_, hits), (std::vector<std::string>{"Karaçam Spor"}));
}

}  // namespace
}  // namespace fm_core
