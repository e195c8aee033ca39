// The current-ability fit: lists with a known answer (one attribute carries the whole signal;
// every attribute equal), the same fit as a plain transcription of the algorithm to the last bit
// on random lists (one of them long enough to be fitted on several threads), the usable-player
// rules and the 100-sample thresholds of the model.
#include <gtest/gtest.h>

#include "fm_core/analysis/ca.hpp"

#include <cmath>
#include <random>

namespace fm_core {
namespace {

Player ca_player(std::uint8_t ca, std::uint8_t fill, std::optional<std::size_t> best_position) {
  Player p;
  p.ca = ca;
  p.attrs.assign(kAttributeCount, fill);
  if (best_position) {
    p.positions.assign(kPositionCount, 1);
    p.positions[*best_position] = 20;
  }
  return p;
}

std::vector<CaSample> samples_of(const std::vector<Player>& players) {
  std::vector<const Player*> refs;
  for (const Player& p : players) refs.push_back(&p);
  return collect_ca_samples(refs, std::nullopt);
}

TEST(CaFit, OneAttributeCarryingTheSignalGetsTheRidgeShrunkSlope) {
  // ca = 2 * x + 50 where x = attribute 5 runs 1..20; every other attribute is 10.
  std::vector<Player> players;
  for (int k = 0; k < 200; ++k) {
    const std::uint8_t x = static_cast<std::uint8_t>(1 + k % 20);
    Player p = ca_player(static_cast<std::uint8_t>(2 * x + 50), 10, std::nullopt);
    p.attrs[5] = x;
    players.push_back(p);
  }
  auto fit = fit_ca_model(samples_of(players));
  ASSERT_TRUE(fit);
  // Centred sum of squares of 1..20 repeated 10 times: 10 * 665 = 6650; slope 2 * S / (S + 1).
  const double s = 6650.0;
  const double slope = 2.0 * s / (s + 1.0);
  EXPECT_NEAR(fit->weights[5], slope, 1e-12);
  for (std::size_t j = 0; j < kAttributeCount; ++j) {
    if (j != 5) {
      EXPECT_EQ(fit->weights[j], 0.0) << j;
    }
  }
  EXPECT_EQ(fit->samples, 200u);
  // The residual is (slope - 2) * (x - mean): rmse = |slope - 2| * sqrt(S / n).
  EXPECT_NEAR(fit->rmse, (2.0 - slope) * std::sqrt(s / 200.0), 1e-12);
}

TEST(CaFit, EqualAttributesGiveZeroWeightsAndTheSpreadOfCa) {
  std::vector<Player> players;
  for (int k = 0; k < 120; ++k) players.push_back(ca_player(k % 2 ? 110 : 100, 12, std::nullopt));
  auto fit = fit_ca_model(samples_of(players));
  ASSERT_TRUE(fit);  // the ridge term keeps every diagonal entry at 1
  for (double w : fit->weights) EXPECT_EQ(w, 0.0);
  EXPECT_DOUBLE_EQ(fit->rmse, 5.0);
  EXPECT_FALSE(fit_ca_model({}));
}

// The algorithm written out plainly, entry by entry.
std::optional<CaFit> plain_fit(std::span<const CaSample> samples) {
  const std::size_t n = samples.size();
  double m[47] = {}, my = 0;
  for (const CaSample& s : samples) {
    for (int j = 0; j < 47; ++j) m[j] += s.attrs[j];
    my += s.ca;
  }
  for (double& v : m) v /= static_cast<double>(n);
  my /= static_cast<double>(n);
  std::vector<std::vector<double>> a(47, std::vector<double>(48, 0.0));
  for (const CaSample& s : samples)
    for (int i = 0; i < 47; ++i) {
      const double di = s.attrs[i] - m[i];
      for (int j = i; j < 47; ++j) a[i][j] += (s.attrs[j] - m[j]) * di;
      a[i][47] += di * (s.ca - my);
    }
  for (int i = 0; i < 47; ++i) {
    a[i][i] += 1;
    for (int j = 0; j < i; ++j) a[i][j] = a[j][i];
  }
  for (int i = 0; i < 47; ++i) {
    int p = i;
    for (int k = i; k < 47; ++k)
      if (std::fabs(a[k][i]) >= std::fabs(a[p][i])) p = k;
    if (std::fabs(a[p][i]) < 1e-12) return std::nullopt;
    std::swap(a[i], a[p]);
    const double div = a[i][i];
    for (int l = 0; l < 48; ++l) a[i][l] /= div;
    for (int k = 0; k < 47; ++k) {
      if (k == i || a[k][i] == 0.0) continue;
      const double f = a[k][i];
      for (int l = i; l < 48; ++l) a[k][l] -= a[i][l] * f;
    }
  }
  CaFit fit;
  for (int j = 0; j < 47; ++j) fit.weights[j] = a[j][47];
  double weighted_means = 0;
  for (int j = 0; j < 47; ++j) weighted_means += fit.weights[j] * m[j];
  const double b = my - weighted_means;
  double sq = 0;
  for (const CaSample& s : samples) {
    double pred = 0;
    for (int j = 0; j < 47; ++j) pred += s.attrs[j] * fit.weights[j];
    const double e = pred + b - s.ca;
    sq += e * e;
  }
  fit.samples = n;
  fit.rmse = std::sqrt(sq / static_cast<double>(n));
  return fit;
}

// A small list, and one long enough to be split over threads whose length fits no block or
// slice evenly.
TEST(CaFit, MatchesThePlainAlgorithmToTheLastBit) {
  for (const int count : {500, 20'003}) {
    SCOPED_TRACE(count);
    std::mt19937 rng(42);
    std::vector<Player> players;
    for (int k = 0; k < count; ++k) {
      Player p = ca_player(static_cast<std::uint8_t>(40 + rng() % 150), 0, std::nullopt);
      for (auto& v : p.attrs) v = static_cast<std::uint8_t>(1 + rng() % 20);
      players.push_back(p);
    }
    const auto samples = samples_of(players);
    auto fit = fit_ca_model(samples);
    auto expected = plain_fit(samples);
    ASSERT_TRUE(fit && expected);
    for (std::size_t j = 0; j < kAttributeCount; ++j)
      EXPECT_EQ(fit->weights[j], expected->weights[j]);
    EXPECT_EQ(fit->rmse, expected->rmse);
  }
}

TEST(CaModel, NeedsOneHundredUsablePlayersAndOneHundredPerGroup) {
  // 99 usable players (all strikers) plus players that never count.
  std::vector<Player> players;
  for (int k = 0; k < 99; ++k) players.push_back(ca_player(100 + k % 7, 5 + k % 11, 12));
  Player no_ca = ca_player(100, 10, 12);
  no_ca.ca.reset();
  Player zero_ca = ca_player(0, 10, 12);
  Player short_attrs = ca_player(100, 10, 12);
  short_attrs.attrs.pop_back();
  players.insert(players.end(), {no_ca, zero_ca, short_attrs});
  EXPECT_FALSE(build_ca_model(players));

  // The 100th usable player has no position: a pooled fit, but 99 strikers are no group fit.
  players.push_back(ca_player(130, 14, std::nullopt));
  auto model = build_ca_model(players);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->pooled.samples, 100u);
  for (const auto& group : model->groups) EXPECT_FALSE(group);

  // One more striker: the ST group (index 4) is fitted over its 100 samples only.
  players.push_back(ca_player(90, 3, 12));
  model = build_ca_model(players);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->pooled.samples, 101u);
  ASSERT_TRUE(model->groups[4]);
  EXPECT_EQ(model->groups[4]->samples, 100u);
  for (std::size_t g = 0; g < 4; ++g) EXPECT_FALSE(model->groups[g]) << g;
}

}  // namespace
}  // namespace fm_core
