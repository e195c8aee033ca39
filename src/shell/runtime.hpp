// runtime.hpp — the asynchronous task runtime: worker threads for the task commands and a
// separate pool for their slow, blocking jobs. A job that throws never ends the program: the
// awaiting task gets the job's failure text instead of a value.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "fm_core/common/lib.hpp"

namespace app_lib::shell {

class TaskRuntime {
 public:
  TaskRuntime(unsigned workers, unsigned blocking_threads);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts a task on a worker thread. An exception escaping the task is swallowed after the
  // task's own handler had its chance (the dispatcher catches everything itself).
  void spawn(std::function<void()> task);
  // Starts a task on a worker thread once `delay` has passed; no thread waits for it meanwhile.
  // A task still waiting when the runtime shuts down never runs.
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

  // Runs `job` on the blocking pool and waits for it. The job's return value comes back as is;
  // a job that throws yields the error "job panicked: <what>" (the runtime's own failure text).
  template <class F, class R = std::invoke_result_t<F&>>
  fm_core::Result<R> blocking(F job) {
    std::packaged_task<R()> task(std::move(job));
    auto future = task.get_future();
    post_blocking([&task]() { task(); });
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return fm_core::Result<R>{};
      } else {
        return fm_core::Result<R>(future.get());
      }
    } catch (const std::exception& e) {
      return fm_core::fail(std::string("job panicked: ") + e.what());
    } catch (...) {
      return fm_core::fail("job panicked: unknown failure");
    }
  }

  // Ends both pools. Tasks already running finish first, with the blocking pool still serving
  // the jobs they wait for (stopping that pool first could leave a task waiting forever); queued
  // tasks that have not started are dropped. Idempotent.
  void shutdown();

 private:
  // Queues `job` on the blocking pool. The pools live in runtime.cpp, so that the many files
  // that include this header never parse the thread-pool library.
  void post_blocking(std::function<void()> job);

  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace app_lib::shell
