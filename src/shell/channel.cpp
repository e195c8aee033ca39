// channel.cpp — the channel queues. The hub's lock and a channel's lock are never held together
// except hub → channel, in fetch.
#include "shell/channel.hpp"

#include <algorithm>

namespace app_lib::shell {

void Channel::send(nlohmann::json message) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  if (pending_.size() >= ChannelHub::kMaxPending) return;
  pending_.push_back(std::move(message));
}

void Channel::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

std::shared_ptr<Channel> ChannelHub::open(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto& [key, channel] : channels_)
    if (key == id) return channel;
  if (channels_.size() >= kMaxChannels) channels_.erase(channels_.begin());
  channels_.emplace_back(id, std::make_shared<Channel>());
  return channels_.back().second;
}

std::shared_ptr<Channel> ChannelHub::from_argument(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find("channel");
  if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return nullptr;
  return open(it->get<std::uint64_t>());
}

nlohmann::json ChannelHub::fetch(std::uint64_t id) {
  nlohmann::json answer = {{"messages", nlohmann::json::array()}, {"end", nullptr}};
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(channels_.begin(), channels_.end(),
                               [id](const auto& entry) { return entry.first == id; });
  if (it == channels_.end()) return answer;
  Channel& channel = *it->second;
  bool forget = false;
  {
    std::lock_guard channel_lock(channel.mutex_);
    auto& messages = answer["messages"];
    while (!channel.pending_.empty()) {
      messages.push_back(
          {{"index", channel.next_index_++}, {"message", std::move(channel.pending_.front())}});
      channel.pending_.pop_front();
    }
    if (channel.ended_) {
      // Dropped messages are skipped: the end counts only what was kept, so the page's order
      // check never waits for a message that cannot come.
      answer["end"] = channel.next_index_;
      forget = true;
    }
  }
  if (forget) channels_.erase(it);
  return answer;
}

}  // namespace app_lib::shell
