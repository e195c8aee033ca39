// ca.hpp — the current-ability model: a ridge regression of `ca` on the 47 attribute display
// values, fitted on the loaded players (one pooled fit, one fit per position group with at least
// 100 samples). The application fits it on first use, shares it read-only by reference and
// drops it when the player list is replaced; callers only use differences of its predictions.
// A fit costs one pass over the samples (the upper triangle of a 47 x 47 matrix per sample) and
// one 47 x 48 elimination; sums are taken in sample order, so a list always gives the same model
// to the last bit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fm_core/game_link/player.hpp"

namespace fm_core {

// One fitted regression.
struct CaFit {
  std::array<double, kAttributeCount> weights{};  // ATTRIBUTE_TABLE order; ca per display point
  std::uint64_t samples = 0;                      // number of samples the fit used
  double rmse = 0.0;                              // root mean square error over its own samples
};

// The model: immutable once built, shared through std::shared_ptr<const CaModel>.
struct CaModel {
  std::array<std::optional<CaFit>, 5> groups;  // indexed by PositionGroup (GK 0 .. ST 4)
  CaFit pooled;
};

// One sample of a fit: a borrowed view of a player's 47 attribute values and his `ca`. Valid only
// while the player it was taken from is.
struct CaSample {
  std::span<const std::uint8_t, kAttributeCount> attrs;
  std::uint8_t ca = 0;
};

// Fewer usable players than this (overall or in a group) give no fit.
inline constexpr std::size_t kCaMinSamples = 100;

// Whether a player can be a sample: `ca` known and not 0, exactly 47 attribute values.
bool is_ca_usable(const Player& p);

// The samples of `players` (all of them must be usable), in list order: every one without a
// group, else only those whose best_position_group equals `group`.
std::vector<CaSample> collect_ca_samples(std::span<const Player* const> players,
                                         std::optional<PositionGroup> group);

// The ridge fit (lambda 1 on the centred sums) of `samples`; nullopt for no samples or a singular
// system (a pivot below 1e-12).
std::optional<CaFit> fit_ca_model(std::span<const CaSample> samples);

// The model of a whole player list: nullopt with fewer than kCaMinSamples usable players or
// without a pooled fit. Reads the list only; the caller keeps it unchanged meanwhile.
std::optional<CaModel> build_ca_model(std::span<const Player> players);

}  // namespace fm_core
