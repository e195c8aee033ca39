// The shared current-ability model: fitted once and handed out by reference, kept empty while the
// list gives no model (so the next call tries again), fitted afresh on the new list after a drop.
#include <gtest/gtest.h>

#include "state_access/ca_access.hpp"

namespace app_lib {
namespace {

std::vector<fm_core::Player> usable_players(int count, std::uint8_t ca) {
  std::vector<fm_core::Player> out;
  for (int k = 0; k < count; ++k) {
    fm_core::Player p;
    p.ca = static_cast<std::uint8_t>(ca + k % 5);
    p.attrs.assign(fm_core::kAttributeCount, static_cast<std::uint8_t>(1 + k % 20));
    out.push_back(p);
  }
  return out;
}

TEST(CaAccess, FitsOnceKeepsItAndFitsTheNewListAfterADrop) {
  Store store;
  CaState ca;
  store.players = usable_players(99, 100);
  EXPECT_EQ(get_or_build_ca_model(store, ca), nullptr);
  EXPECT_EQ(ca.model, nullptr);

  store.players = usable_players(150, 100);
  auto first = get_or_build_ca_model(store, ca);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pooled.samples, 150u);
  EXPECT_EQ(get_or_build_ca_model(store, ca), first);  // the same model, not a new fit

  store.players = usable_players(300, 60);
  EXPECT_EQ(get_or_build_ca_model(store, ca), first);  // still held until dropped
  drop_ca_model(ca);
  auto second = get_or_build_ca_model(store, ca);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->pooled.samples, 300u);
  EXPECT_EQ(first->pooled.samples, 150u);  // a holder keeps the old model unchanged
}

}  // namespace
}  // namespace app_lib
