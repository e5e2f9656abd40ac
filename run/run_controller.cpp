#include "run/run_controller.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace bytedist {

RunController::RunController(Post post, Events events)
    : post_(std::move(post)),
      events_(std::move(events)),
      alive_(std::make_shared<Alive>(Alive{this})) {}

RunController::~RunController() {
    // Calls still queued find the controller gone and do nothing.
    alive_->controller = nullptr;
    waiting_.reset();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void RunController::Submit(RunJob job) {
    if (running_ || finishing_) {
        waiting_ = std::move(job);
        return;
    }
    Start(std::move(job));
}

void RunController::Stop() {
    waiting_.reset();
    if (running_) thread_.request_stop();
}

void RunController::Start(RunJob job) {
    if (events_.starting) events_.starting(job);
    const int origin = job.origin;
    thread_ = std::jthread([this, job = std::move(job)](const std::stop_token& stop) mutable {
        Work(stop, std::move(job));
    });
    running_ = true;
    runningOrigin_ = origin;
}

void RunController::PostToSelf(std::function<void(RunController&)> call) {
    // The weak reference is looked at on the owner's thread, which alone clears it.
    post_([alive = std::weak_ptr<Alive>(alive_), call = std::move(call)] {
        const std::shared_ptr<Alive> self = alive.lock();
        if (self && self->controller != nullptr) call(*self->controller);
    });
}

namespace {

// How much lower than the owner's thread a run works. The threads the run starts inherit it, so
// on a busy machine the owner's thread (the event loop) goes first.
constexpr int kLowerPriority = 5;

void LowerThisThreadsPriority() {
    // On Linux the nice value belongs to the thread; failing to change it changes nothing else.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(now + kLowerPriority, 19));
}

}  // namespace

void RunController::Work(const std::stop_token& stop, RunJob job) {
    LowerThisThreadsPriority();
    RunResult result;
    result.picture = std::make_unique<TBitmap>();
    try {
        RunRequest request{job.width, job.height, job.scale, job.paths};
        request.shares = job.shares;
        request.cache = job.cache;
        request.stop = stop;

        using Clock = std::chrono::steady_clock;
        std::optional<std::size_t> reported;  // the file last reported reading
        Clock::time_point lastReport;
        RunObserver observer;
        observer.begun = [&](std::size_t count) {
            PostToSelf([count](RunController& c) {
                if (c.events_.begun) c.events_.begun(count);
            });
        };
        observer.reading = [&](std::size_t index, std::uint64_t done, std::uint64_t total) {
            const Clock::time_point now = Clock::now();
            if (reported != index || now - lastReport >= kProgressEvery) {
                reported = index;
                lastReport = now;
                PostToSelf([index, path = job.paths[index], done, total](RunController& c) {
                    if (c.events_.reading) c.events_.reading(index, path, done, total);
                });
            }
            // After the report: a test holding the run here sees it on screen.
            if (blockCounted) blockCounted(index, done, stop);
        };
        observer.columns = [&](std::size_t, DrawnFile file) {
            result.files.push_back(std::move(file));
        };
        observer.drawn = [&](std::size_t index) {
            PostToSelf([index](RunController& c) {
                if (c.events_.drawn) c.events_.drawn(index);
            });
        };
        const RunOutcome outcome = RunAnalysis(*job.tables, *result.picture, request, observer);
        result.end = outcome == RunOutcome::kStopped ? RunEnd::kStopped : RunEnd::kDone;
    } catch (...) {
        result.end = RunEnd::kFailed;
        result.error = std::current_exception();
    }
    if (result.end == RunEnd::kStopped) {
        result.picture.reset();
        result.files.clear();
    }
    result.job = std::move(job);
    // A std::function is copied: the result travels in a shared cell.
    auto cell = std::make_shared<RunResult>(std::move(result));
    PostToSelf([cell](RunController& c) { c.Finished(std::move(*cell)); });
}

void RunController::Finished(RunResult result) {
    // The run posted this as its last act: its thread returns at once.
    thread_.join();
    running_ = false;
    finishing_ = true;
    try {
        if (events_.finished) events_.finished(std::move(result));
    } catch (...) {
        finishing_ = false;
        throw;
    }
    finishing_ = false;
    if (running_) return;
    if (waiting_) {
        RunJob next = std::move(*waiting_);
        waiting_.reset();
        try {
            Start(std::move(next));
            return;
        } catch (...) {
            if (events_.idle) events_.idle();
            throw;
        }
    }
    if (events_.idle) events_.idle();
}

}  // namespace bytedist
