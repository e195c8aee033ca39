// test_point.cpp — the hook behind the named test points of the writing jobs.
#include "fm_core/common/test_point.hpp"

#include <atomic>

namespace fm_core {
namespace {

std::atomic<TestPointHook> g_hook{nullptr};

}  // namespace

void set_test_point_hook(TestPointHook hook) noexcept { g_hook.store(hook); }

void test_point(std::string_view point) {
  if (TestPointHook hook = g_hook.load(std::memory_order_relaxed)) hook(point);
}

}  // namespace fm_core
