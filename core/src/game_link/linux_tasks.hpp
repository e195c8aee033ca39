// linux_tasks.hpp — reaching a Linux process through one of its live tasks (threads).
//
// When a Windows program's main thread ends under Wine while other threads run on, the Linux
// thread-group leader becomes a zombie: /proc/PID/stat shows state Z, /proc/PID/maps and cmdline
// are empty, and process_vm_readv(PID) fails with ESRCH, yet the process lives. Its map, command
// line and memory are then reached through a live thread: /proc/PID/task/TID/… and
// process_vm_readv/writev(TID). The process keeps its pid (and start time) as its identity; only
// the task used to reach it changes, and a thread can end at any moment, so every call that finds
// its task gone (ESRCH) moves once to another live task and tries again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"

namespace fm_core::linux_tasks {

std::string proc_path(std::uint32_t pid, std::string_view leaf);
std::string task_path(std::uint32_t pid, std::uint32_t tid, std::string_view leaf);

// The whole contents of a (proc) file, or an error with the system's text.
Result<std::string> read_text_file(const std::string& path);

// The head of a stat line: the task's name (as comm gives it) and whether it has exited (state
// Z or X: dead, or not yet reaped).
struct StatHead {
  std::string name;
  bool exited = false;
};
std::optional<StatHead> parse_stat_head(std::string_view stat);

// A task of process `pid` that has not exited, other than `except` (0: none excluded): the
// leader itself when it lives, else the lowest live thread id. None when no task lives.
std::optional<std::uint32_t> live_task(std::uint32_t pid, std::uint32_t except = 0);

// The task through which one process is reached. Usable from several threads at once.
class TaskRoute {
 public:
  TaskRoute(std::uint32_t pid, std::uint32_t tid) : pid_(pid), tid_(tid) {}
  // The route through a live task of `pid`; none when every task has exited.
  static std::optional<TaskRoute> to(std::uint32_t pid);

  std::uint32_t pid() const { return pid_; }
  std::uint32_t tid() const { return tid_.load(std::memory_order_relaxed); }

  // `call(tid)` gives a system call's result (negative with errno on failure). When it fails with
  // ESRCH, the route moves to another live task and calls once more; errno is the last call's.
  template <class Call>
  ssize_t syscall(Call&& call) const {
    const std::uint32_t used = tid();
    const ssize_t n = call(static_cast<pid_t>(used));
    if (n >= 0 || errno != ESRCH) return n;
    if (!move_on(used)) {
      errno = ESRCH;  // looking for another task may have set it
      return n;
    }
    return call(static_cast<pid_t>(tid()));
  }

  // /proc/PID/task/TID/<leaf>. A failed read, or an empty one when `empty_means_gone`, moves the
  // route to another live task and reads once more.
  Result<std::string> read_file(std::string_view leaf, bool empty_means_gone) const;

  // True when the task in use still belongs to the process and lives, or the route could move
  // to one that does. A thread id, unlike the pid that the caller pins, can be reused by another
  // process once its thread has ended: writers check before each write (the leader, whose id is
  // the pid, needs no check).
  bool settle() const;

 private:
  // Moves away from `ended` to another live task; false when there is none.
  bool move_on(std::uint32_t ended) const;

  std::uint32_t pid_;
  mutable std::atomic<std::uint32_t> tid_;
};

}  // namespace fm_core::linux_tasks
