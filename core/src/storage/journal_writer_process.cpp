// journal_writer_process.cpp — the writer recorded with announced rows, and whether it runs.
#include "fm_core/storage/journal_writer_process.hpp"

#include <unistd.h>

#include "fm_core/game_link/process.hpp"

namespace fm_core {
namespace {

// A writer is known by its pid together with its start time, because the system can give a freed
// pid to a new process. Nullopt covers both a process that cannot be opened and an unreadable
// start time.
std::optional<std::uint64_t> start_time_of(std::uint32_t pid) {
  auto handle = system_process_backend().open_process(pid, ProcessAccess::kQueryLimited);
  if (!handle) return std::nullopt;
  auto started = (*handle)->creation_time();
  if (!started) return std::nullopt;
  return *started;
}

}  // namespace

const std::optional<WriterProcess>& this_writer_process() {
  // Read once: the start time of a running process never changes.
  static const std::optional<WriterProcess> self = []() -> std::optional<WriterProcess> {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    auto started = start_time_of(pid);
    if (!started) return std::nullopt;
    return WriterProcess{pid, *started};
  }();
  return self;
}

// Takes two neighbouring parameters, the pid at idx and the start time at idx + 1. Both become
// NULL together when the own start time is unknown.
Status bind_this_writer(sqlite3_stmt* stmt, int idx) {
  const auto& self = this_writer_process();
  if (!self) {
    if (auto s = bind_null(stmt, idx); !s) return s;
    return bind_null(stmt, idx + 1);
  }
  if (auto s = bind_int64(stmt, idx, self->pid); !s) return s;
  return bind_int64(stmt, idx + 1, static_cast<std::int64_t>(self->started));
}

// An unreadable start time equals no value, and a reused pid has another start time, so both give
// false.
bool another_writer_runs(const WriterProcess& writer) {
  if (this_writer_process() == writer) return false;
  return start_time_of(writer.pid) == writer.started;
}

}  // namespace fm_core
