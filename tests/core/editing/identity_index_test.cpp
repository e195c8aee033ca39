// identity_index_test.cpp — the identity index answers, for every identity, the addresses that
// decoded to it in scan order, however the identities repeat and interleave.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fm_core/editing/identity_index.hpp"

namespace fm_core {

TEST(IdentityIndex, AddressesInScanOrderForEveryIdentity) {
  // 5,000 rows over 1,700 identities: most once, some twice or three times far apart, some
  // differing from another only in one field.
  std::vector<PlayerIdentity> rows;
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::uint64_t>> expected;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    const std::uint64_t k = (i * 7919) % 1700;
    Identity id{"F" + std::to_string(k % 400), k % 3 ? "L" + std::to_string(k) : "",
                k % 5 ? "1990-01-0" + std::to_string(1 + k % 9) : "1990-01-01"};
    expected[{id.first_name, id.last_name, id.birth}].push_back(0x1000 + i * 968);
    rows.push_back({0x1000 + i * 968, std::move(id)});
  }
  const IdentityIndex index(rows);
  ASSERT_EQ(index.size(), rows.size());
  for (const auto& [key, addrs] : expected) {
    const Identity id{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    EXPECT_EQ(index.addresses(id), addrs) << id.first_name << " " << id.last_name;
    const auto one = lookup_identity(index, id);
    if (addrs.size() == 1) {
      EXPECT_EQ(one.value(), addrs.front());
    } else {
      ASSERT_FALSE(one);
      EXPECT_EQ(one.error().detail,
                std::to_string(addrs.size()) + " players match identity (ambiguous)");
    }
  }
  EXPECT_EQ(lookup_identity(index, {"nobody", "", "2000-01-01"}).error().code, "not_found");
  EXPECT_EQ(lookup_identity(IdentityIndex(), {"F1", "", "1990-01-01"}).error().code, "not_found");
}

}  // namespace fm_core
