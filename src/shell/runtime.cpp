// runtime.cpp — the two thread pools behind TaskRuntime (Boost.Asio), kept out of its header.
#include "shell/runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace app_lib::shell {

struct TaskRuntime::Pools {
  Pools(unsigned workers, unsigned blocking_threads) : workers(workers), blocking(blocking_threads) {}
  boost::asio::thread_pool workers;
  boost::asio::thread_pool blocking;
};

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(workers, blocking_threads)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

namespace {

// Runs a task; whatever escapes it is swallowed (the dispatcher catches everything itself).
void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
}

}  // namespace

void TaskRuntime::spawn(std::function<void()> task) {
  boost::asio::post(pools_->workers, [t = std::move(task)]() { run_task(t); });
}

void TaskRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The timer lives as long as its wait: the handler holds it.
  auto timer = std::make_shared<boost::asio::steady_timer>(pools_->workers.get_executor(), delay);
  timer->async_wait([timer, t = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) run_task(t);
  });
}

void TaskRuntime::post_blocking(std::function<void()> job) {
  boost::asio::post(pools_->blocking, std::move(job));
}

void TaskRuntime::shutdown() {
  pools_->workers.stop();
  pools_->workers.join();
  pools_->blocking.stop();
  pools_->blocking.join();
}

}  // namespace app_lib::shell
