#pragma once
// The owner's thread of background work, played by the test's thread: calls posted to it wait in
// a queue until the test makes them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "session/background_task.h"

namespace bytedist::test_support {

// The owner's queue of calls, which the test's thread works off.
class OwnerQueue {
public:
    BackgroundTask::Post Poster() {
        return [this](std::function<void()> call) {
            const std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            posted_.notify_one();
        };
    }
    // Makes the queued calls, waiting for more, until done() holds.
    void RunUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock lock(mutex_);
                posted_.wait(lock, [&] { return !calls_.empty(); });
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
    }
    // Makes the calls queued by now.
    void Drain() {
        for (;;) {
            std::function<void()> call;
            {
                const std::lock_guard lock(mutex_);
                if (calls_.empty()) return;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace bytedist::test_support
