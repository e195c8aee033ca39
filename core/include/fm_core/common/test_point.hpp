// test_point.hpp — named points in the writing jobs where a test may step in: stop the program
// (the kill tests replay a death at each step of a write), or change the journal's state (lock
// it, make it read-only or full) just before a commit. The delivered programs install no hook,
// so a point costs one atomic load; only the test host and the tests install one.
//
// The points, in the order a job passes them:
//   "before_first_commit"  the rows that announce the writes are about to be committed
//   "after_first_commit"   they are; no game byte written yet
//   "game_write"           one write into the game and its read-back are done (any write)
//   "plan_step"            one step of a clause-list write plan is done
//   "before_second_commit" every write of the job is done; the outcome is about to be committed
//   "after_second_commit"  the outcome is committed
//   "settle_write"         a settle of an undo wrote one byte back (finishing or putting back)
#pragma once

#include <string_view>

namespace fm_core {

using TestPointHook = void (*)(std::string_view point);

// Installs `hook` (nullptr removes it). Set before any job runs, by a test or the test host.
void set_test_point_hook(TestPointHook hook) noexcept;

// Calls the installed hook with `point`; nothing when none is installed.
void test_point(std::string_view point);

}  // namespace fm_core
