/*
 * Takes a job from Submit through one run to its result. Submit starts the job or queues it; Start
 * hands it to the task's thread, where Work calls Run and posts the result back; Finished then
 * passes it to the owner and starts the next waiting job. The flags, the queue and events_ are
 * used on the owner's thread only, so they need no lock: the run reaches them through posted
 * calls.
 */
#include "session/run_controller.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace bytedist {

RunController::RunController(Post post, Events events)
    : events_(std::move(events)), task_(std::move(post)) {}

RunController::~RunController() = default;

void RunController::Submit(RunJob job) {
    // running_ is already false inside the finished event, so without finishing_ a job submitted
    // there would start ahead of those that wait.
    if (!running_ && !finishing_) {
        Start(std::move(job));
        return;
    }
    if (!job.Report()) {
        // The newer drawing takes the older one's place: with a report and then drawing A waiting,
        // drawing B leaves the report first, then B.
        const auto drawing = std::find_if(waiting_.begin(), waiting_.end(),
                                          [](const RunJob& w) { return !w.Report(); });
        if (drawing != waiting_.end()) {
            *drawing = std::move(job);
            return;
        }
    }
    waiting_.push_back(std::move(job));
}

void RunController::Stop() {
    waiting_.clear();
    // running_ stays true until Finished, so a job submitted after this still waits.
    if (running_) task_.Stop();
}

void RunController::Start(RunJob job) {
    if (events_.starting) events_.starting(job);
    const int origin = job.origin;
    task_.Start([this, job = std::move(job)](const BackgroundTask::Context& context) mutable {
        Work(context, std::move(job));
    });
    // Set only once the task has started, so that a failure to start leaves the controller free.
    running_ = true;
    runningOrigin_ = origin;
}

namespace {

// When a run tells its owner how far it read: at a file's first report, then at most every
// kProgressEvery.
class ReadingPace {
public:
    using Clock = std::chrono::steady_clock;
    bool Due(std::size_t index) {
        const Clock::time_point now = Clock::now();
        // Reports on one file at 0, 40 and 100 ms pass at 0 and 100; the first on another file
        // passes at once.
        if (reported_ == index && now - last_ < RunController::kProgressEvery) return false;
        reported_ = index;
        last_ = now;
        return true;
    }

private:
    std::optional<std::size_t> reported_;  // the file last reported reading
    Clock::time_point last_;
};

}  // namespace

// The observer refers to context, job and result, which live in Work's frame, so it must not
// outlive the run. The posted calls copy what they need, as they may be made after that frame is
// gone.
RunObserver RunController::Observe(const BackgroundTask::Context& context, const RunJob& job,
                                   RunResult& result) {
    RunObserver observer;
    observer.begun = [this, &context](std::size_t count) {
        context.Post([this, count] {
            if (events_.begun) events_.begun(count);
        });
    };
    observer.reading = [this, &context, &job, pace = std::make_shared<ReadingPace>()](
                           std::size_t index, std::uint64_t done, std::uint64_t total) {
        if (pace->Due(index)) {
            context.Post([this, index, path = job.paths[index], done, total] {
                if (events_.reading) events_.reading(index, path, done, total);
            });
        }
        // After the report: a test holding the run here sees it on screen.
        if (blockCounted) blockCounted(index, done, context.StopToken());
    };
    if (job.Report()) {
        observer.analysed = [&context, &job](std::size_t, const std::string& path,
                                             const PercentTables& t,
                                             const std::shared_ptr<const FileCounts>& counts) {
            if (job.analysed && counts && counts->size != 0)
                job.analysed(path, t, *counts, context.StopToken());
        };
    } else {
        observer.columns = [&result](std::size_t, DrawnFile file) {
            result.files.push_back(std::move(file));
        };
    }
    observer.drawn = [this, &context](std::size_t index) {
        context.Post([this, index] {
            if (events_.drawn) events_.drawn(index);
        });
    };
    return observer;
}

RunEnd RunController::Run(const BackgroundTask::Context& context, const RunJob& job,
                          RunResult& result) {
    const bool report = job.Report();
    RunRequest request{report ? 0 : job.width, report ? 0 : job.height, job.scale, job.paths};
    request.shares = job.shares;
    request.cache = job.cache;
    request.stop = context.StopToken();
    request.counts = report;
    const RunOutcome outcome =
        RunAnalysis(*job.tables, *result.picture, request, Observe(context, job, result));
    // A stop after the last file still comes before the report is completed.
    if (outcome == RunOutcome::kStopped || (report && context.StopRequested()))
        return RunEnd::kStopped;
    if (job.complete) job.complete();
    return RunEnd::kDone;
}

void RunController::Work(const BackgroundTask::Context& context, RunJob job) {
    RunResult result;
    result.picture = std::make_unique<TBitmap>();
    try {
        result.end = Run(context, job, result);
    } catch (...) {
        result.end = RunEnd::kFailed;
        result.error = std::current_exception();
    }
    // Must come before job is moved away below. A drawing that failed keeps its picture and files
    // so far.
    if (result.end == RunEnd::kStopped || job.Report()) {
        result.picture.reset();
        result.files.clear();
    }
    result.job = std::move(job);
    // A std::function is copied: the result travels in a shared cell.
    auto cell = std::make_shared<RunResult>(std::move(result));
    // Capturing this is enough, as the task drops posted calls once it is gone.
    context.Post([this, cell] { Finished(std::move(*cell)); });
}

void RunController::Finished(RunResult result) {
    running_ = false;
    finishing_ = true;
    try {
        if (events_.finished) events_.finished(std::move(result));
    } catch (...) {
        // Left set, it would make every later Submit queue its job with no run to start it.
        finishing_ = false;
        throw;
    }
    finishing_ = false;
    if (running_) return;
    if (!waiting_.empty()) {
        // Taken out of the queue before Start, so a job that fails to start is not tried again.
        RunJob next = std::move(waiting_.front());
        waiting_.pop_front();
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
