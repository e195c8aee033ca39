// channel.hpp — the ordered progress channels of plug-in calls. A front-end call that reports
// progress passes `{"channel": <id>}` (the id is the page's own number) under an argument key
// the plug-in names; the plug-in sends messages into it while the call runs and ends it before
// the call is answered. The page collects the messages with the shell call
// "plugin:channel|fetch" {channel: id}, answered at once with
//   {"messages": [{"index": 0, "message": …}, …], "end": null | <index of the last message + 1>}
// Indices count from 0 per channel; "end" is set once the channel has ended, and the channel is
// forgotten after the fetch that reported it. Usual case: one download's few hundred progress
// messages, fetched every 100 ms. Worst case: a page that never fetches: at most 16 channels are
// kept (the oldest is dropped) and a channel keeps at most 65,536 unfetched messages (later ones
// are dropped, and the end still arrives). Thread-safe: plug-ins send from worker threads, the
// fetch runs on the UI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace app_lib::shell {

class Channel {
 public:
  // Appends one message; ignored after `end`.
  void send(nlohmann::json message);
  // Ends the channel; later sends are ignored. Idempotent.
  void end();

 private:
  friend class ChannelHub;
  std::mutex mutex_;
  std::deque<nlohmann::json> pending_;  // guarded by mutex_
  std::uint64_t next_index_ = 0;        // index of the first pending message
  bool ended_ = false;
};

class ChannelHub {
 public:
  static constexpr std::size_t kMaxChannels = 16;
  static constexpr std::size_t kMaxPending = 65'536;

  // The channel named by an argument value {"channel": id}; nullptr when the value does not
  // name one (the plug-in then reports to nobody). Creates the channel on first use.
  std::shared_ptr<Channel> from_argument(const nlohmann::json& value);
  // The answer of "plugin:channel|fetch" for `id` (an unknown id answers no messages and no end).
  nlohmann::json fetch(std::uint64_t id);

 private:
  std::shared_ptr<Channel> open(std::uint64_t id);
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Channel>>> channels_;  // oldest first
};

}  // namespace app_lib::shell
