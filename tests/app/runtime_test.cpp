// The task runtime's delayed start: a task runs on a worker once its delay has passed, never
// before, and a task still waiting when the runtime shuts down never runs.
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace app_lib::shell {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, ADelayedTaskRunsOnceItsDelayHasPassedAndNotAfterShutdown) {
  TaskRuntime runtime(2, 2);
  std::promise<std::chrono::steady_clock::time_point> ran;
  const auto scheduled = std::chrono::steady_clock::now();
  runtime.spawn_after(100ms, [&ran] { ran.set_value(std::chrono::steady_clock::now()); });
  auto when = ran.get_future();
  ASSERT_EQ(when.wait_for(30s), std::future_status::ready);
  EXPECT_GE(when.get() - scheduled, 100ms);

  std::atomic<bool> late{false};
  runtime.spawn_after(50ms, [&late] { late = true; });
  runtime.shutdown();  // its workers have ended: the task can no longer run
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace app_lib::shell
