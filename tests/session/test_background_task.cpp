// Work off the owner's thread: what it posts reaches the owner in order, newer work drops what
// older work posted, a stop lets the work's calls through, an error comes back to the owner, and a
// task that goes takes its calls with it. The owner's thread is the test's; the work waits on
// latches the test opens, never on time.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/background_task.h"
#include "tests/support/owner_queue.h"

namespace bytedist {
namespace {

using test_support::OwnerQueue;

TEST(BackgroundTask, CallsArriveInOrderAndBusyEndsAfterTheLast) {
    OwnerQueue owner;
    std::vector<int> heard;
    BackgroundTask task(owner.Poster());
    EXPECT_FALSE(task.Busy());
    task.Start([&](const BackgroundTask::Context& context) {
        for (int i = 0; i < 5; ++i) context.Post([&heard, i] { heard.push_back(i); });
    });
    EXPECT_TRUE(task.Busy());
    owner.RunUntil([&] { return !task.Busy(); });
    EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Newer work stops the older, waits for it and drops what it posted: only the newer's calls come.
TEST(BackgroundTask, NewWorkDropsWhatOlderWorkPosted) {
    OwnerQueue owner;
    std::vector<std::string> heard;
    BackgroundTask task(owner.Poster());
    std::latch posted(1);
    bool stopSeen = false;
    task.Start([&](const BackgroundTask::Context& context) {
        context.Post([&] { heard.push_back("old"); });
        posted.count_down();
        // Waits for the stop that the newer work's start asks for.
        while (!context.StopRequested()) std::this_thread::yield();
        stopSeen = true;
        context.Post([&] { heard.push_back("old, stopped"); });
    });
    posted.wait();
    task.Start([&](const BackgroundTask::Context& context) {
        context.Post([&] { heard.push_back("new"); });
    });
    EXPECT_TRUE(stopSeen);
    owner.RunUntil([&] { return !task.Busy(); });
    owner.Drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"new"}));
}

// Stop asks and does not wait; the work's calls after it still come, so it can say it stopped.
TEST(BackgroundTask, AStoppedWorkStillReports) {
    OwnerQueue owner;
    std::vector<std::string> heard;
    BackgroundTask task(owner.Poster());
    std::latch started(1);
    task.Start([&](const BackgroundTask::Context& context) {
        started.count_down();
        while (!context.StopRequested()) std::this_thread::yield();
        context.Post([&] { heard.push_back("stopped"); });
    });
    started.wait();
    task.Stop();
    owner.RunUntil([&] { return !task.Busy(); });
    EXPECT_EQ(heard, (std::vector<std::string>{"stopped"}));
}

// What leaves the work is thrown again on the owner's thread, from a posted call.
TEST(BackgroundTask, AnErrorIsThrownOnTheOwnersThread) {
    OwnerQueue owner;
    BackgroundTask task(owner.Poster());
    task.Start([](const BackgroundTask::Context&) { throw std::runtime_error("disk on fire"); });
    try {
        owner.RunUntil([&] { return !task.Busy(); });
        ADD_FAILURE() << "the error did not reach the owner";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk on fire");
    }
    owner.RunUntil([&] { return !task.Busy(); });
}

// A task that goes while its work runs stops it and waits for it; the calls it posted are made
// after the task has gone, and do nothing.
TEST(BackgroundTask, ATaskThatGoesTakesItsCallsWithIt) {
    OwnerQueue owner;
    auto heard = std::make_shared<std::atomic<int>>(0);
    {
        BackgroundTask task(owner.Poster());
        std::latch started(1);
        task.Start([&, heard](const BackgroundTask::Context& context) {
            context.Post([heard] { ++*heard; });
            started.count_down();
            while (!context.StopRequested()) std::this_thread::yield();
            context.Post([heard] { ++*heard; });
        });
        started.wait();
    }
    owner.Drain();
    EXPECT_EQ(*heard, 0);
}

}  // namespace
}  // namespace bytedist
