// channel_test.cpp — the progress channels of plug-in calls: indices in order across fetches,
// the end reported once everything before it was fetched, and the bounds that keep a page that
// never fetches from growing the program's memory.
#include "shell/channel.hpp"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

using nlohmann::json;

TEST(ChannelHub, DeliversInOrderAndEndsAfterTheLastMessage) {
  ChannelHub hub;
  auto channel = hub.from_argument({{"channel", 5}});
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(hub.from_argument(json{{"channel", -1}}), nullptr);
  EXPECT_EQ(hub.from_argument(json("5")), nullptr);
  channel->send("a");
  channel->send("b");
  EXPECT_EQ(hub.fetch(5), (json{{"messages", {{{"index", 0}, {"message", "a"}}, {{"index", 1}, {"message", "b"}}}},
                                {"end", nullptr}}));
  channel->send("c");
  channel->end();
  channel->send("after the end");
  EXPECT_EQ(hub.fetch(5), (json{{"messages", {{{"index", 2}, {"message", "c"}}}}, {"end", 3}}));
  // Forgotten after its end was fetched.
  EXPECT_EQ(hub.fetch(5), (json{{"messages", json::array()}, {"end", nullptr}}));
}

TEST(ChannelHub, BoundsUnfetchedMessagesAndChannels) {
  ChannelHub hub;
  auto channel = hub.from_argument({{"channel", 1}});
  for (std::size_t i = 0; i < ChannelHub::kMaxPending + 10; ++i) channel->send(i);
  channel->end();
  const json answer = hub.fetch(1);
  EXPECT_EQ(answer["messages"].size(), ChannelHub::kMaxPending);
  EXPECT_EQ(answer["end"], ChannelHub::kMaxPending) << "the end counts what was kept";

  auto oldest = hub.from_argument({{"channel", 100}});
  oldest->send("x");
  for (std::uint64_t id = 101; id < 101 + ChannelHub::kMaxChannels; ++id) hub.from_argument({{"channel", id}});
  EXPECT_TRUE(hub.fetch(100)["messages"].empty()) << "the oldest channel was dropped";
}

}  // namespace
}  // namespace app_lib::shell
