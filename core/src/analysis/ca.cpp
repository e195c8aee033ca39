// ca.cpp — fitting the current-ability model. Common case: one build per loaded list of a few
// thousand to 200,000 players, six fits at most (pooled and five groups). Every sum runs in
// sample order and every matrix entry has its own accumulator, so the result depends only on
// the list's order; the passes over the samples of a large fit are split over threads in ways
// that keep this (bands of matrix rows, each summed whole by one thread; per-sample errors
// summed in order afterwards), so a list gives the same model to the last bit on any machine.
// Called from the application's get_or_build_ca_model while it holds CaState and Store.
#include "fm_core/analysis/ca.hpp"

#include <cmath>

#include "fm_core/game_link/value.hpp"
#include "slices.hpp"

namespace fm_core {
namespace {

constexpr std::size_t kN = kAttributeCount;  // 47 unknowns
constexpr std::size_t kCols = kN + 1;        // plus the right-hand side
constexpr double kRidge = 1.0;
constexpr double kMinPivot = 1e-12;
constexpr std::size_t kMinSamplesPerSlice = 4096;

using Matrix = std::array<std::array<double, kCols>, kN>;

// A sample's values stored side by side with its neighbours': the passes of a fit read every
// sample several times (once per band of rows), from one dense block rather than from each
// player's own attribute list.
struct PackedSample {
  std::array<std::uint8_t, kN> attrs;
  std::uint8_t ca;
};

std::vector<PackedSample> pack(std::span<const CaSample> samples) {
  std::vector<PackedSample> out(samples.size());
  for_each_slice(samples.size(), kMinSamplesPerSlice, [&](std::size_t begin, std::size_t end) {
    for (std::size_t s = begin; s < end; ++s) {
      std::copy(samples[s].attrs.begin(), samples[s].attrs.end(), out[s].attrs.begin());
      out[s].ca = samples[s].ca;
    }
  });
  return out;
}

// Gauss-Jordan elimination with partial pivoting (the last row wins among equal magnitudes);
// false when a pivot is below kMinPivot. On success column kN holds the solution.
bool solve_in_place(Matrix& a) {
  for (std::size_t col = 0; col < kN; ++col) {
    std::size_t pivot = col;
    double best = std::fabs(a[col][col]);
    for (std::size_t row = col + 1; row < kN; ++row) {
      const double magnitude = std::fabs(a[row][col]);
      if (magnitude >= best) {
        best = magnitude;
        pivot = row;
      }
    }
    if (best < kMinPivot) return false;
    std::swap(a[col], a[pivot]);
    const double divisor = a[col][col];
    for (std::size_t l = 0; l < kCols; ++l) a[col][l] /= divisor;
    for (std::size_t row = 0; row < kN; ++row) {
      if (row == col) continue;
      const double f = a[row][col];
      if (f == 0.0) continue;
      for (std::size_t l = col; l < kCols; ++l) a[row][l] -= a[col][l] * f;
    }
  }
  return true;
}

// Row bounds of `bands` bands of the upper triangle with about the same number of entries each
// (row i holds kN - i of the matrix plus its right-hand side): bands + 1 ascending bounds from 0
// to kN, fewer when there are more bands than rows can fill.
std::vector<std::size_t> row_bands(std::size_t bands) {
  const std::size_t total = kN * (kN + 1) / 2 + kN;
  std::vector<std::size_t> bounds{0};
  std::size_t filled = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    filled += kCols - i;
    if (filled * bands >= total * bounds.size() && bounds.size() < bands) bounds.push_back(i + 1);
  }
  if (bounds.back() != kN) bounds.push_back(kN);
  return bounds;
}

// Rows [first, last) of the centred sums (columns i .. kN of row i, the rest 0), the products
// of every sample added in sample order. Four samples per sweep over the rows: each entry still receives their
// products one after the other (the additions are never regrouped), with a quarter of the loads
// and stores of the matrix. Only columns from `first` on are centred: the rows need no others.
Matrix accumulate_rows(std::span<const PackedSample> samples, const std::array<double, kN>& mean,
                       double mean_y, std::size_t first, std::size_t last) {
  alignas(64) Matrix a{};
  constexpr std::size_t kBlock = 4;
  alignas(64) std::array<std::array<double, kCols>, kBlock> d{};  // centred values, centred ca
  std::size_t s = 0;
  for (; s + kBlock <= samples.size(); s += kBlock) {
    for (std::size_t b = 0; b < kBlock; ++b) {
      const PackedSample& sample = samples[s + b];
      for (std::size_t j = first; j < kN; ++j)
        d[b][j] = static_cast<double>(sample.attrs[j]) - mean[j];
      d[b][kN] = static_cast<double>(sample.ca) - mean_y;
    }
    const double* d0 = d[0].data();
    const double* d1 = d[1].data();
    const double* d2 = d[2].data();
    const double* d3 = d[3].data();
    for (std::size_t i = first; i < last; ++i) {
      const double f0 = d0[i], f1 = d1[i], f2 = d2[i], f3 = d3[i];
      double* row = a[i].data();
      for (std::size_t j = i; j < kN; ++j)
        row[j] = (((row[j] + d0[j] * f0) + d1[j] * f1) + d2[j] * f2) + d3[j] * f3;
      row[kN] = (((row[kN] + f0 * d0[kN]) + f1 * d1[kN]) + f2 * d2[kN]) + f3 * d3[kN];
    }
  }
  for (; s < samples.size(); ++s) {
    std::array<double, kCols>& one = d[0];
    for (std::size_t j = first; j < kN; ++j)
      one[j] = static_cast<double>(samples[s].attrs[j]) - mean[j];
    one[kN] = static_cast<double>(samples[s].ca) - mean_y;
    for (std::size_t i = first; i < last; ++i) {
      double* row = a[i].data();
      for (std::size_t j = i; j < kN; ++j) row[j] += one[j] * one[i];
      row[kN] += one[i] * one[kN];
    }
  }
  return a;
}

// The squared error of each sample's prediction, in sample order. The prediction of one sample sums its 47 products in attribute order; four samples are
// predicted side by side so their sums do not wait on each other.
std::vector<double> squared_errors(std::span<const PackedSample> samples,
                                   const std::array<double, kAttributeCount>& weights,
                                   double intercept) {
  std::vector<double> out(samples.size());
  const auto error = [&](double predicted, const PackedSample& s) {
    const double e = predicted + intercept - static_cast<double>(s.ca);
    return e * e;
  };
  std::size_t s = 0;
  for (; s + 4 <= samples.size(); s += 4) {
    double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
    for (std::size_t j = 0; j < kN; ++j) {
      p0 += static_cast<double>(samples[s].attrs[j]) * weights[j];
      p1 += static_cast<double>(samples[s + 1].attrs[j]) * weights[j];
      p2 += static_cast<double>(samples[s + 2].attrs[j]) * weights[j];
      p3 += static_cast<double>(samples[s + 3].attrs[j]) * weights[j];
    }
    out[s] = error(p0, samples[s]);
    out[s + 1] = error(p1, samples[s + 1]);
    out[s + 2] = error(p2, samples[s + 2]);
    out[s + 3] = error(p3, samples[s + 3]);
  }
  for (; s < samples.size(); ++s) {
    double predicted = 0.0;
    for (std::size_t j = 0; j < kN; ++j)
      predicted += static_cast<double>(samples[s].attrs[j]) * weights[j];
    out[s] = error(predicted, samples[s]);
  }
  return out;
}
}  // namespace

bool is_ca_usable(const Player& p) {
  return p.ca && *p.ca != 0 && p.attrs.size() == kAttributeCount;
}

std::vector<CaSample> collect_ca_samples(std::span<const Player* const> players,
                                         std::optional<PositionGroup> group) {
  std::vector<CaSample> out;
  out.reserve(group ? players.size() / 4 : players.size());
  for (const Player* p : players) {
    if (group && best_position_group(p->positions) != group) continue;
    out.push_back(
        CaSample{std::span<const std::uint8_t, kAttributeCount>(p->attrs.data(), kAttributeCount),
                 p->ca.value_or(0)});
  }
  return out;
}

std::optional<CaFit> fit_ca_model(std::span<const CaSample> borrowed) {
  if (borrowed.empty()) return std::nullopt;
  const std::vector<PackedSample> packed = pack(borrowed);
  const std::span<const PackedSample> samples(packed);
  const double n = static_cast<double>(samples.size());

  std::array<double, kN> mean{};
  double mean_y = 0.0;
  for (const PackedSample& s : samples) {
    for (std::size_t j = 0; j < kN; ++j) mean[j] += static_cast<double>(s.attrs[j]);
    mean_y += static_cast<double>(s.ca);
  }
  for (double& m : mean) m /= n;
  mean_y /= n;

  // The rows of the upper triangle in bands side by side: each entry is still summed by one
  // thread, in sample order.
  Matrix a{};
  const std::vector<std::size_t> bands =
      row_bands(slice_count(samples.size(), kMinSamplesPerSlice));
  const std::vector<Matrix> band_sums = run_slices(bands.size() - 1, [&](std::size_t k) {
    return accumulate_rows(samples, mean, mean_y, bands[k], bands[k + 1]);
  });
  for (std::size_t k = 0; k + 1 < bands.size(); ++k)
    for (std::size_t i = bands[k]; i < bands[k + 1]; ++i) a[i] = band_sums[k][i];
  for (std::size_t i = 0; i < kN; ++i) {
    a[i][i] += kRidge;
    for (std::size_t j = 0; j < i; ++j) a[i][j] = a[j][i];
  }
  if (!solve_in_place(a)) return std::nullopt;

  CaFit fit;
  for (std::size_t j = 0; j < kN; ++j) fit.weights[j] = a[j][kN];
  double weighted_means = 0.0;
  for (std::size_t j = 0; j < kN; ++j) weighted_means += fit.weights[j] * mean[j];
  const double intercept = mean_y - weighted_means;

  // Each sample's squared error on its own (in slices side by side), then their sum in order.
  const std::vector<std::vector<double>> squared =
      map_slices(samples.size(), kMinSamplesPerSlice, [&](std::size_t begin, std::size_t end) {
        return squared_errors(samples.subspan(begin, end - begin), fit.weights, intercept);
      });
  double squares = 0.0;
  for (const std::vector<double>& slice : squared)
    for (const double e : slice) squares += e;
  fit.samples = samples.size();
  fit.rmse = std::sqrt(squares / n);
  return fit;
}

std::optional<CaModel> build_ca_model(std::span<const Player> players) {
  std::vector<const Player*> usable;
  for (const Player& p : players)
    if (is_ca_usable(p)) usable.push_back(&p);
  if (usable.size() < kCaMinSamples) return std::nullopt;

  std::optional<CaFit> pooled = fit_ca_model(collect_ca_samples(usable, std::nullopt));
  if (!pooled) return std::nullopt;
  CaModel model;
  model.pooled = *pooled;
  // Each player's group is found once; the members of a group keep their list order.
  std::array<std::vector<const Player*>, 5> members;
  for (const Player* p : usable)
    if (const std::optional<PositionGroup> group = best_position_group(p->positions))
      members[static_cast<std::size_t>(*group)].push_back(p);
  for (std::size_t g = 0; g < model.groups.size(); ++g)
    if (members[g].size() >= kCaMinSamples)
      model.groups[g] = fit_ca_model(collect_ca_samples(members[g], std::nullopt));
  return model;
}

}  // namespace fm_core
