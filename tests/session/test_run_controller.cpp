// Runs off the owner's thread: what reaches the owner and in which order, a stop at a chosen
// block, the one waiting job, failures, and a controller that goes while its run works. The
// owner's thread is the test's; runs are paused inside a block through the controller's seam,
// never timed.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "session/run_controller.h"
#include "tests/support/bytes.h"
#include "tests/support/owner_queue.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::OwnerQueue;
using test_support::RandomBytes;
using test_support::TempDir;

// Holds the run's thread inside a block until the owner lets it go or the run is asked to stop.
class Gate {
public:
    // Called on the run's thread: says so through the owner's queue, then waits.
    void Hold(const RunController::Post& post, const std::stop_token& stop) {
        post([this] { held_ = true; });
        std::unique_lock lock(mutex_);
        opened_.wait(lock, stop, [&] { return open_; });
    }
    void Open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool Held() const { return held_; }  // owner's thread

private:
    bool held_ = false;
    std::mutex mutex_;
    std::condition_variable_any opened_;
    bool open_ = false;
};

// Holds the run in the first block counted once it is armed (as it is when made).
struct FirstBlockHold {
    Gate gate;
    bool armed = true;  // set while no run works; read on the run's thread
    FirstBlockHold(RunController& controller, RunController::Post post) {
        controller.blockCounted = [this, post = std::move(post)](std::size_t, std::uint64_t,
                                                                 const std::stop_token& stop) {
            if (!armed) return;
            armed = false;
            gate.Hold(post, stop);
        };
    }
};

std::vector<std::uint32_t> PixelsOf(const TBitmap& picture) {
    return {picture.Data().begin(), picture.Data().end()};
}

// The picture a plain run on this thread draws, as far as it gets.
std::vector<std::uint32_t> Expected(const RunJob& job) {
    PercentTables tables;
    TBitmap picture;
    try {
        RunAnalysis(tables, picture, RunRequest{job.width, job.height, job.scale, job.paths});
    } catch (const Exception&) {
    }
    return PixelsOf(picture);
}

// Everything the owner heard, in order, as words.
struct Owner {
    OwnerQueue queue;
    std::vector<std::string> heard;
    std::vector<RunResult> results;
    int idle = 0;

    RunController::Events Events() {
        RunController::Events events;
        events.starting = [this](const RunJob& job) {
            heard.push_back("starting " + std::to_string(job.origin));
        };
        events.begun = [this](std::size_t n) { heard.push_back("begun " + std::to_string(n)); };
        events.drawn = [this](std::size_t i) { heard.push_back("drawn " + std::to_string(i)); };
        events.finished = [this](RunResult result) {
            heard.push_back("finished " + std::to_string(result.job.origin));
            results.push_back(std::move(result));
        };
        events.idle = [this] { ++idle; };
        return events;
    }
    void WaitIdle(const RunController& controller) {
        queue.RunUntil([&] { return !controller.Busy() && idle > 0; });
    }
};

struct Fixture {
    TempDir dir;
    PercentTables tables;
    ResultCache cache{std::size_t{256} << 20, std::chrono::nanoseconds(0)};

    RunJob Job(std::vector<std::string> paths, int origin, int scale = 100) {
        RunJob job{300, 200, scale, std::move(paths)};
        job.tables = &tables;
        job.cache = &cache;
        job.origin = origin;
        return job;
    }
};

TEST(RunController, FinishedRunHandsOverThePictureAPlainRunDraws) {
    Fixture f;
    Owner owner;
    RunController controller(owner.queue.Poster(), owner.Events());
    const RunJob job = f.Job(
        {f.dir.File("a", RandomBytes(5000, 1)), f.dir.File("b", RandomBytes(3u << 20, 2, 16))}, 7,
        20);
    controller.Submit(job);
    EXPECT_TRUE(controller.Running());
    owner.WaitIdle(controller);

    EXPECT_EQ(owner.heard, (std::vector<std::string>{"starting 7", "begun 2", "drawn 0", "drawn 1",
                                                     "finished 7"}));
    ASSERT_EQ(owner.results.size(), 1u);
    const RunResult& result = owner.results[0];
    EXPECT_EQ(result.end, RunEnd::kDone);
    ASSERT_NE(result.picture, nullptr);
    EXPECT_EQ(PixelsOf(*result.picture), Expected(job));
    EXPECT_EQ(result.files.size(), 2u);
    EXPECT_EQ(f.cache.Entries(), 2u);
    EXPECT_FALSE(controller.Busy());
}

// Stopped inside the second file, where its counting first reports: no block after it is
// reported, nothing is handed over, the gauge's steps stop at the first file, and the cache is what
// the run before left. Only the first report is sure to come before the file's counting ends: two
// threads share its blocks and one of them reports.
TEST(RunController, StopAtAChosenBlockKeepsNothing) {
    Fixture f;
    Owner owner;
    RunController controller(owner.queue.Poster(), owner.Events());
    const std::string first = f.dir.File("first", RandomBytes(4000, 3));
    controller.Submit(f.Job({first}, 1));
    owner.WaitIdle(controller);
    ASSERT_EQ(f.cache.Entries(), 1u);

    const std::string big = f.dir.File("big", RandomBytes(6u << 20, 4));
    Gate gate;
    std::vector<std::uint64_t> blocks;  // of the big file, on the run's thread
    const RunController::Post post = owner.queue.Poster();
    controller.blockCounted = [&](std::size_t index, std::uint64_t done,
                                  const std::stop_token& stop) {
        if (index != 1) return;
        blocks.push_back(done);
        if (blocks.size() == 1) gate.Hold(post, stop);
    };
    owner.heard.clear();
    controller.Submit(f.Job({f.dir.File("second", RandomBytes(2000, 5)), big}, 2));
    owner.queue.RunUntil([&] { return gate.Held(); });
    controller.Stop();
    gate.Open();
    owner.WaitIdle(controller);

    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_EQ(owner.heard,
              (std::vector<std::string>{"starting 2", "begun 2", "drawn 0", "finished 2"}));
    const RunResult& stopped = owner.results.back();
    EXPECT_EQ(stopped.end, RunEnd::kStopped);
    EXPECT_EQ(stopped.picture, nullptr);
    EXPECT_TRUE(stopped.files.empty());
    EXPECT_EQ(f.cache.Entries(), 1u);
    EXPECT_TRUE(f.cache.Holds(first));
}

// While a run works, a second job waits and a third replaces it: the second never starts, and
// the last picture handed over is the third's.
TEST(RunController, ANewerJobReplacesTheWaitingOne) {
    Fixture f;
    Owner owner;
    RunController controller(owner.queue.Poster(), owner.Events());
    FirstBlockHold hold(controller, owner.queue.Poster());
    const std::string big = f.dir.File("big", RandomBytes(3u << 20, 6));
    const std::string small = f.dir.File("small", RandomBytes(3000, 7));
    controller.Submit(f.Job({big}, 1));
    owner.queue.RunUntil([&] { return hold.gate.Held(); });
    controller.Submit(f.Job({small}, 2, 50));
    controller.Submit(f.Job({small, big}, 3, 10));
    EXPECT_TRUE(controller.Busy());
    hold.gate.Open();
    owner.WaitIdle(controller);

    EXPECT_EQ(owner.heard, (std::vector<std::string>{"starting 1", "begun 1", "drawn 0",
                                                     "finished 1", "starting 3", "begun 2",
                                                     "drawn 0", "drawn 1", "finished 3"}));
    ASSERT_EQ(owner.results.size(), 2u);
    EXPECT_EQ(owner.results[1].end, RunEnd::kDone);
    EXPECT_EQ(PixelsOf(*owner.results[1].picture), Expected(f.Job({small, big}, 3, 10)));
    EXPECT_EQ(owner.idle, 1);
}

// A report draws nothing: each file's counts go to analysed, then complete, on the run's thread.
// Reports waiting behind a run are never replaced by a later job, and take their turns in the
// order asked; the drawing jobs that wait replace each other as before. A stop before a report's
// end skips its completion.
TEST(RunController, ReportsWaitTheirTurnAndAStopSkipsTheirCompletion) {
    Fixture f;
    Owner owner;
    RunController controller(owner.queue.Poster(), owner.Events());
    FirstBlockHold hold(controller, owner.queue.Poster());
    const std::string big = f.dir.File("big", RandomBytes(3u << 20, 6));
    const std::string small = f.dir.File("small", RandomBytes(3000, 7));
    std::vector<std::string> made;  // on the run's thread, read once it is idle
    const auto report = [&](int origin, const std::string& last) {
        RunJob job = f.Job({small, last}, origin);
        job.analysed = [&made, origin](const std::string& path, const PercentTables&,
                                       const FileCounts& counts, const std::stop_token&) {
            made.push_back(std::to_string(origin) + " " + path.substr(path.rfind('/') + 1) + " " +
                           std::to_string(counts.size));
        };
        job.complete = [&made, origin] { made.push_back(std::to_string(origin) + " complete"); };
        return job;
    };
    controller.Submit(f.Job({big}, 1));
    owner.queue.RunUntil([&] { return hold.gate.Held(); });
    controller.Submit(report(2, big));
    controller.Submit(f.Job({small}, 3));
    controller.Submit(report(4, big));
    controller.Submit(f.Job({small}, 5));
    hold.gate.Open();
    owner.WaitIdle(controller);

    EXPECT_EQ(made, (std::vector<std::string>{"2 small 3000", "2 big " + std::to_string(3u << 20),
                                              "2 complete", "4 small 3000",
                                              "4 big " + std::to_string(3u << 20), "4 complete"}));
    std::vector<int> finished;
    for (const RunResult& r : owner.results) {
        finished.push_back(r.job.origin);
        if (r.job.Report()) {
            EXPECT_EQ(r.picture, nullptr);
        }
    }
    EXPECT_EQ(finished, (std::vector<int>{1, 2, 5, 4}));

    // Stopped inside its last file: nothing is completed.
    made.clear();
    hold.armed = true;
    controller.Submit(report(6, f.dir.File("another", RandomBytes(3u << 20, 11))));
    owner.queue.RunUntil([&] { return hold.gate.Held(); });
    controller.Stop();
    hold.gate.Open();
    owner.WaitIdle(controller);
    EXPECT_EQ(owner.results.back().end, RunEnd::kStopped);
    EXPECT_EQ(std::count(made.begin(), made.end(), "6 complete"), 0);
}

// An error stops the run at its file: the picture drawn until then and the error are handed
// over, and the job that waited runs next. A start that throws drops its job and reaches the
// caller; the controller takes the next one.
TEST(RunController, FailuresAreHandedOverAndTheNextJobRuns) {
    Fixture f;
    Owner owner;
    RunController::Events events = owner.Events();
    bool refuse = false;
    events.starting = [&](const RunJob& job) {
        if (refuse) throw std::runtime_error("refused");
        owner.heard.push_back("starting " + std::to_string(job.origin));
    };
    RunController controller(owner.queue.Poster(), events);
    const RunJob failing = f.Job({f.dir.File("ok", RandomBytes(5000, 8)), f.dir.File("two", "ab"),
                                  f.dir.File("never", RandomBytes(5000, 9))},
                                 1);
    controller.Submit(failing);
    controller.Submit(f.Job({f.dir.Path("ok")}, 2));
    owner.WaitIdle(controller);

    ASSERT_EQ(owner.results.size(), 2u);
    const RunResult& failed = owner.results[0];
    EXPECT_EQ(failed.end, RunEnd::kFailed);
    ASSERT_NE(failed.error, nullptr);
    EXPECT_THROW(std::rethrow_exception(failed.error), EZeroDivide);
    EXPECT_EQ(PixelsOf(*failed.picture), Expected(failing));
    EXPECT_EQ(failed.files.size(), 1u);
    EXPECT_EQ(owner.results[1].end, RunEnd::kDone);

    refuse = true;
    EXPECT_THROW(controller.Submit(f.Job({}, 3)), std::runtime_error);
    EXPECT_FALSE(controller.Busy());
    refuse = false;
    controller.Submit(f.Job({}, 4));
    owner.WaitIdle(controller);
    EXPECT_EQ(owner.results.back().job.origin, 4);
}

// A controller that goes while its run works stops it, waits for its thread, and whatever the
// run posted reaches nobody.
TEST(RunController, GoingWhileARunWorksStopsIt) {
    Fixture f;
    Owner owner;
    Gate gate;
    const RunController::Post post = owner.queue.Poster();
    std::vector<std::uint64_t> blocks;
    auto controller = std::make_unique<RunController>(owner.queue.Poster(), owner.Events());
    controller->blockCounted = [&](std::size_t, std::uint64_t done, const std::stop_token& stop) {
        blocks.push_back(done);
        if (blocks.size() == 1) gate.Hold(post, stop);  // until the controller goes
    };
    controller->Submit(f.Job({f.dir.File("big", RandomBytes(5u << 20, 10))}, 1));
    controller->Submit(f.Job({}, 2));
    owner.queue.RunUntil([&] { return gate.Held(); });
    controller.reset();
    owner.queue.Drain();
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_TRUE(owner.results.empty());
    EXPECT_EQ(f.cache.Entries(), 0u);
}

}  // namespace
}  // namespace bytedist
