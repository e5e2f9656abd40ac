#pragma once
// Work shared out between the calling thread and, where one can be had, a second thread beside it.

#include <cstddef>
#include <functional>

namespace bytedist {

// Runs work(0) on the calling thread and, with `two`, work(1) beside it on a thread of its own,
// where the system gives one; otherwise work(0) alone must do all the work, so the two take the
// next piece of it from a shared place rather than a fixed half each. An exception in either
// calls `stopOther`, which must make the other one end soon, and leaves this function once both
// have ended: the calling thread's own if it threw, otherwise the second thread's.
void InOneOrTwoThreads(bool two, const std::function<void(std::size_t lane)>& work,
                       const std::function<void()>& stopOther);

}  // namespace bytedist
