/*
 * Lane 0 runs on the caller and lane 1 on a helper whose lifetime is an inner block, so both lanes
 * have ended before the helper's stored exception is looked at.
 */
#include "stats/two_threads.h"

#include <exception>
#include <system_error>
#include <thread>

namespace bytedist {

void InOneOrTwoThreads(bool two, const std::function<void(std::size_t lane)>& work,
                       const std::function<void()>& stopOther) {
    std::exception_ptr helperError;
    {
        // Its destructor joins when the block is left, by return or by throw, so the references
        // the helper captured stay valid while it runs.
        std::jthread helper;
        if (two) {
            try {
                helper = std::jthread([&] {
                    try {
                        // An exception leaving a thread's function would end the process, so it is
                        // carried out through helperError.
                        work(1);
                    } catch (...) {
                        helperError = std::current_exception();
                        stopOther();
                    }
                });
            } catch (const std::system_error&) {
                // No thread to be had: this thread does all the work.
            }
        }
        try {
            work(0);
        } catch (...) {
            stopOther();
            throw;  // once the helper has ended
        }
    }
    // The join has already happened, so this read cannot race with the helper's write.
    if (helperError) std::rethrow_exception(helperError);
}

}  // namespace bytedist
