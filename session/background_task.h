#pragma once
// One piece of work at a time off the owner's thread, for every window and for the runs: the
// work gets a stop token and a way to post calls back to the owner's thread; the owner never
// waits for it, and the work never touches what the owner shows. Starting new work stops the work
// before it and drops whatever that work posted and the owner has not handled yet, so that an
// old result never reaches the owner after a newer request.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

namespace bytedist {

class BackgroundTask {
public:
    // Queues a call to be made on the owner's thread, in the order posted; called from the work's
    // thread. The owner's event loop, or a test's queue.
    using Post = std::function<void(std::function<void()> call)>;

    // What the work has of its task: its stop token and its way back to the owner.
    class Context {
    public:
        const std::stop_token& StopToken() const { return stop_; }
        bool StopRequested() const { return stop_.stop_requested(); }
        // Queues call for the owner's thread. It is made there, in order, while this work is the
        // task's latest and the task exists; else it is dropped.
        void Post(std::function<void()> call) const;

    private:
        friend class BackgroundTask;
        Context(std::stop_token stop, BackgroundTask::Post post, std::weak_ptr<const void> alive,
                const std::uint64_t* generation, std::uint64_t mine)
            : stop_(std::move(stop)),
              post_(std::move(post)),
              alive_(std::move(alive)),
              generation_(generation),
              mine_(mine) {}

        std::stop_token stop_;
        BackgroundTask::Post post_;
        std::weak_ptr<const void> alive_;
        const std::uint64_t* generation_;
        std::uint64_t mine_;
    };

    explicit BackgroundTask(Post post);
    // Stops the work and waits for its thread; what it posted and was not made yet is dropped.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Stops the work that runs, waits for it and drops what it posted that was not made yet, then
    // starts `work` on a thread of its own, at a lower priority than the owner's (the threads it
    // starts inherit that). An exception that leaves `work` is thrown again on the owner's thread,
    // from a posted call. Owner's thread only.
    void Start(std::function<void(const Context& context)> work);
    // Asks the work to stop; does not wait. What it posts meanwhile still reaches the owner.
    // Owner's thread only.
    void Stop();
    // Stops the work, waits for it and drops what it posted that was not made yet. Owner's thread
    // only.
    void Cancel();
    // Whether work was started and the owner has not yet handled the last of its posted calls.
    bool Busy() const { return busy_; }

private:
    Post post_;
    std::shared_ptr<const void> alive_;  // held by the task alone; the work's calls look at it
    std::uint64_t generation_ = 0;       // of the latest work; owner's thread only
    bool busy_ = false;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace bytedist
