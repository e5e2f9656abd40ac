#include "session/background_task.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

namespace bytedist {

namespace {

// How much lower than the owner's thread the work runs, so that on a busy machine the owner's
// thread (the event loop) goes first.
constexpr int kLowerPriority = 5;

void LowerThisThreadsPriority() {
    // On Linux the nice value belongs to the thread; failing to change it changes nothing else.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(now + kLowerPriority, 19));
}

}  // namespace

void BackgroundTask::Context::Post(std::function<void()> call) const {
    // Both looks happen on the owner's thread, which alone ends the task and counts generations:
    // the task is there while alive_ locks, and generation_ points into it.
    post_([alive = alive_, generation = generation_, mine = mine_, call = std::move(call)] {
        const std::shared_ptr<const void> task = alive.lock();
        if (task && *generation == mine) call();
    });
}

BackgroundTask::BackgroundTask(Post post)
    : post_(std::move(post)), alive_(std::make_shared<int>(0)) {}

BackgroundTask::~BackgroundTask() { Cancel(); }

void BackgroundTask::Start(std::function<void(const Context& context)> work) {
    Cancel();
    busy_ = true;
    // Everything the work's thread needs of the task is copied here, on the owner's thread.
    thread_ = std::jthread([this, post = post_, alive = std::weak_ptr<const void>(alive_),
                            generation = &generation_, mine = generation_,
                            work = std::move(work)](const std::stop_token& stop) mutable {
        LowerThisThreadsPriority();
        const Context context(stop, std::move(post), std::move(alive), generation, mine);
        std::exception_ptr error;
        try {
            work(context);
        } catch (...) {
            error = std::current_exception();
        }
        // Posted once this thread has let go of the exception (its handler is over), so that
        // the owner's thread alone holds and frees it from then on.
        if (error) context.Post([error = std::move(error)] { std::rethrow_exception(error); });
        // After everything the work posted: the owner knows then that it is over.
        context.Post([this] { busy_ = false; });
    });
}

void BackgroundTask::Stop() {
    if (thread_.joinable()) thread_.request_stop();
}

void BackgroundTask::Cancel() {
    ++generation_;
    busy_ = false;
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

}  // namespace bytedist
