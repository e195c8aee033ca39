// linux_tasks.cpp — see linux_tasks.hpp. The common case costs nothing extra: the leader lives,
// the route goes through it, and the task folder is never listed. Only a zombie leader or a
// thread that ends under a call makes the route list /proc/PID/task.
#include "linux_tasks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace fm_core::linux_tasks {
namespace {

std::optional<std::uint32_t> parse_id(std::string_view text) {
  std::uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v == 0) return std::nullopt;
  return v;
}

bool task_lives(std::uint32_t pid, std::uint32_t tid) {
  auto stat = read_text_file(task_path(pid, tid, "stat"));
  if (!stat) return false;
  auto head = parse_stat_head(*stat);
  return head && !head->exited;
}

}  // namespace

std::string proc_path(std::uint32_t pid, std::string_view leaf) {
  std::string out = "/proc/" + std::to_string(pid) + "/";
  out.append(leaf);
  return out;
}

std::string task_path(std::uint32_t pid, std::uint32_t tid, std::string_view leaf) {
  std::string out = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/";
  out.append(leaf);
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(std::strerror(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<StatHead> parse_stat_head(std::string_view stat) {
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');  // the name may hold blanks and parentheses
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= stat.size()) {
    return std::nullopt;
  }
  const char state = stat[close + 2];
  return StatHead{std::string(stat.substr(open + 1, close - open - 1)),
                  state == 'Z' || state == 'X' || state == 'x'};
}

std::optional<std::uint32_t> live_task(std::uint32_t pid, std::uint32_t except) {
  if (pid != except && task_lives(pid, pid)) return pid;
  DIR* dir = ::opendir(proc_path(pid, "task").c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::uint32_t> tids;
  while (const dirent* e = ::readdir(dir)) {
    if (auto tid = parse_id(e->d_name); tid && *tid != pid && *tid != except) tids.push_back(*tid);
  }
  ::closedir(dir);
  std::sort(tids.begin(), tids.end());
  for (std::uint32_t tid : tids) {
    if (task_lives(pid, tid)) return tid;
  }
  return std::nullopt;
}

std::optional<TaskRoute> TaskRoute::to(std::uint32_t pid) {
  auto tid = live_task(pid);
  if (!tid) return std::nullopt;
  return std::optional<TaskRoute>(std::in_place, pid, *tid);
}

bool TaskRoute::move_on(std::uint32_t ended) const {
  auto next = live_task(pid_, ended);
  if (!next) return false;
  // Another caller may have moved the route meanwhile; either live task serves.
  std::uint32_t expected = ended;
  tid_.compare_exchange_strong(expected, *next, std::memory_order_relaxed);
  return true;
}

Result<std::string> TaskRoute::read_file(std::string_view leaf, bool empty_means_gone) const {
  const std::uint32_t used = tid();
  auto text = read_text_file(task_path(pid_, used, leaf));
  const bool gone = !text || (empty_means_gone && text->empty());
  if (!gone || !move_on(used)) return text;
  return read_text_file(task_path(pid_, tid(), leaf));
}

bool TaskRoute::settle() const {
  const std::uint32_t used = tid();
  // The leader's id is the pid the caller pins, so it cannot have passed to another process;
  // should the leader have ended, the call itself fails with ESRCH and moves on.
  if (used == pid_) return true;
  // /proc/PID/task/TID exists only for a thread of PID's own group.
  return task_lives(pid_, used) || move_on(used);
}

}  // namespace fm_core::linux_tasks
