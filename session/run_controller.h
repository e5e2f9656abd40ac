#pragma once
// Runs analyses off the owner's thread, one at a time (a BackgroundTask). The owner (the main
// window) asks for a run with a job that holds everything the run reads, copied; the run draws
// into a picture of its own on the task's thread and hands it back through the owner's own queue
// of calls, so the owner's thread never waits for a run and the work never touches what the owner
// shows.
//
// Order: a running run is never replaced. At most one drawing job waits behind it; a newer one
// replaces it. So the two runs of a resize both happen, and a drag that asks for dozens of runs
// makes at most two. Reports (a job with `analysed` or `complete`) are never replaced: each waits
// its turn, in the order asked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "diagram/canvas.h"
#include "run/analysis_run.h"
#include "run/readout.h"
#include "run/result_cache.h"
#include "session/background_task.h"
#include "stats/tables.h"

namespace bytedist {

// A run's request, copied when it is asked for, so that nothing the owner does meanwhile changes
// the run.
struct RunJob {
    int width = 0;  // of the picture, in pixels
    int height = 0;
    int scale = 100;
    std::vector<std::string> paths;
    SharesDrawn shares = SharesDrawn::kAccumulated;
    // The owner's tables, which the run analyses into; the owner leaves them alone while a run
    // works (only one run's tables are ever alive).
    PercentTables* tables = nullptr;
    // The owner's cache, used by the run's thread alone while it works; may be null.
    ResultCache* cache = nullptr;
    // The owner's mark of where the job came from; the controller only carries it.
    int origin = 0;

    // A report instead of a picture: the run draws nothing, hands each file's tables and exact
    // counts to `analysed` (files whose counts say nothing, of 0 bytes, left out), then calls
    // `complete`, both on the run's thread; what they throw fails the run, but AnalysisStopped,
    // which `analysed` throws when its stop token asks it to (as a long report should, now and
    // then), stops it. A stop ends it before `complete`, so an output it writes is never put in
    // place.
    std::function<void(const std::string& path, const PercentTables& tables,
                       const FileCounts& counts, const std::stop_token& stop)>
        analysed{};
    std::function<void()> complete{};
    // Carried for the owner, who calls it on its own thread once the report is done.
    std::function<void()> delivered{};

    bool Report() const { return analysed || complete; }
};

enum class RunEnd {
    kDone,     // every file drawn
    kFailed,   // an error stopped it at a file; the picture holds what was drawn before
    kStopped,  // stopped on request; nothing of it is kept
};

struct RunResult {
    RunJob job;
    RunEnd end = RunEnd::kDone;
    // Done or failed: the picture as far as the run got. Stopped: null.
    std::unique_ptr<TBitmap> picture;
    // Per file drawn, in order: what each pixel column shows of it (named by its path).
    std::vector<DrawnFile> files;
    std::exception_ptr error;  // failed: what stopped it
};

class RunController {
public:
    // Queues a call to be made on the owner's thread, in the order posted. Called from the run's
    // thread.
    using Post = BackgroundTask::Post;

    // What the owner hears, each on its own thread, in the order things happened. Optional.
    struct Events {
        // Just before a job is handed to the run's thread. An error it throws drops the job and
        // propagates to whoever started it (Submit, or the end of the run before it).
        std::function<void(const RunJob& job)> starting;
        // The picture is blank: how many files follow.
        std::function<void(std::size_t count)> begun;
        // Bytes read of a file: at its first report and then at most every kProgressEvery.
        std::function<void(std::size_t index, const std::string& path, std::uint64_t done,
                           std::uint64_t total)>
            reading;
        // A file was drawn on the run's picture.
        std::function<void(std::size_t index)> drawn;
        // The run is over. Should not throw; whatever it throws propagates to the owner's queue.
        std::function<void(RunResult result)> finished;
        // No run works and none waits.
        std::function<void()> idle;
    };

    static constexpr std::chrono::milliseconds kProgressEvery{100};

    RunController(Post post, Events events);
    // Stops the run, waits for its thread, and drops what it posted that has not been handled.
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Starts the job now when no run works, else makes it wait: a drawing job replaces the
    // drawing job that waits, a report waits behind every job that waits. Owner's thread only.
    void Submit(RunJob job);
    // Stops the working run before its next block or file and drops the waiting jobs. Its
    // finished event follows with RunEnd::kStopped. Owner's thread only.
    void Stop();
    // Whether a run works or waits.
    bool Busy() const { return running_ || !waiting_.empty(); }
    bool Running() const { return running_; }
    // The origin of the job that works; meaningful while Running().
    int RunningOrigin() const { return runningOrigin_; }
    // Whether a job of that origin works or waits.
    bool Holds(int origin) const {
        return (running_ && runningOrigin_ == origin) ||
               std::any_of(waiting_.begin(), waiting_.end(),
                           [origin](const RunJob& job) { return job.origin == origin; });
    }

    // A seam for tests: called on the run's thread after each progress report of a file (made
    // after a block is counted, and once the window has been told of it), before the run looks
    // at its stop request (given, so that a test may wait for it). Set it while no run works.
    std::function<void(std::size_t index, std::uint64_t done, const std::stop_token& stop)>
        blockCounted;

private:
    void Start(RunJob job);
    void Work(const BackgroundTask::Context& context, RunJob job);
    // The job's run on the task's thread, into result's picture and files.
    RunEnd Run(const BackgroundTask::Context& context, const RunJob& job, RunResult& result);
    RunObserver Observe(const BackgroundTask::Context& context, const RunJob& job,
                        RunResult& result);
    void Finished(RunResult result);

    Events events_;
    bool running_ = false;
    int runningOrigin_ = 0;
    bool finishing_ = false;      // inside the finished event: new jobs wait
    std::deque<RunJob> waiting_;  // in the order they start
    BackgroundTask task_;         // last: stopped and joined before the rest goes
};

}  // namespace bytedist
