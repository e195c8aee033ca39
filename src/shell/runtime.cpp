// runtime.cpp — the two thread pools behind TaskRuntime (Boost.Asio), kept out of its header.
#include "shell/runtime.hpp"

#include <boost/asio/post.hpp>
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

void TaskRuntime::spawn(std::function<void()> task) {
  boost::asio::post(pools_->workers, [t = std::move(task)]() {
    try {
      t();
    } catch (...) {
    }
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
