// The main window's state and the rules of its runs, without a widget: which files a run draws,
// when the dialog's choice counts as drawn, what a failure and a stop leave, and that the reports
// give what the command gives. The owner's thread is the test's.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/quote.h"
#include "report/report.h"
#include "run/analysis_run.h"
#include "session/session.h"
#include "tests/support/bytes.h"
#include "tests/support/owner_queue.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::OwnerQueue;
using test_support::RandomBytes;
using test_support::Slurp;
using test_support::TempDir;

// What the owner heard, as words, and what it was handed.
struct Owner {
    OwnerQueue queue;
    std::vector<std::string> heard;
    std::unique_ptr<TBitmap> picture;
    int idle = 0;

    Session::Events Events() {
        Session::Events events;
        events.drawStarting = [this](int width, int) {
            heard.push_back("drawing at " + std::to_string(width));
        };
        events.pictureReady = [this](std::unique_ptr<TBitmap> p) {
            heard.push_back("picture");
            picture = std::move(p);
        };
        events.failed = [this](const std::exception_ptr&) { heard.push_back("failed"); };
        events.choiceDrawn = [this] { heard.push_back("choice drawn"); };
        events.idle = [this] { ++idle; };
        return events;
    }
    void WaitIdle(const Session& session) {
        queue.RunUntil([&] { return !session.Busy() && idle > 0; });
        idle = 0;
    }
};

const PictureRequest kPicture{300, 200, 100};

// Opened files are drawn instead of the ticked ones until the dialog's choice; no run starts
// before the ticked files can be told.
TEST(Session, DrawsTheOpenedFilesElseTheTickedOnes) {
    TempDir dir;
    const std::string a = dir.File("a", RandomBytes(3000, 1));
    const std::string b = dir.File("b", RandomBytes(4000, 2));
    Owner owner;
    Session session(owner.queue.Poster(), owner.Events());
    session.Redraw(kPicture);
    EXPECT_FALSE(session.Busy());

    std::vector<std::string> ticked = {a};
    session.SetTickedFiles([&] { return ticked; });
    session.Redraw(kPicture);
    owner.WaitIdle(session);
    EXPECT_EQ(session.Drawn().paths, std::vector<std::string>{a});

    session.SetOpenedFiles({b, a});
    session.Redraw(PictureRequest{400, 200, 50});
    owner.WaitIdle(session);
    EXPECT_EQ(session.Drawn().paths, (std::vector<std::string>{b, a}));
    EXPECT_EQ(session.Drawn().scale, 50);
    ASSERT_EQ(session.Drawn().stamps.size(), 2U);
    EXPECT_EQ(session.Drawn().stamps[0]->size, 4000U);

    session.DrawChoice({a}, kPicture);
    owner.WaitIdle(session);
    session.Redraw(kPicture);  // the choice, not the opened files, from now on
    owner.WaitIdle(session);
    EXPECT_EQ(session.Drawn().paths, std::vector<std::string>{a});
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"drawing at 300", "picture", "drawing at 400",
                                                     "picture", "drawing at 300", "picture",
                                                     "choice drawn", "drawing at 300", "picture"}));
    // The picture handed over is the one a plain run draws.
    PercentTables tables;
    TBitmap expected;
    const std::vector<std::string> paths = {a};
    RunAnalysis(tables, expected, RunRequest{300, 200, 100, paths});
    ASSERT_NE(owner.picture, nullptr);
    EXPECT_TRUE(std::equal(expected.Data().begin(), expected.Data().end(),
                           owner.picture->Data().begin(), owner.picture->Data().end()));
}

// A choice that fails at a file hands over what was drawn and the error, and is not drawn; a
// stopped one hands over nothing.
TEST(Session, AFailedOrStoppedChoiceIsNotDrawn) {
    TempDir dir;
    const std::string a = dir.File("a", RandomBytes(3000, 3));
    const std::string shortFile = dir.File("short", "ab");
    Owner owner;
    Session session(owner.queue.Poster(), owner.Events());
    session.DrawChoice({a, shortFile}, kPicture);
    owner.WaitIdle(session);
    EXPECT_EQ(owner.heard, (std::vector<std::string>{"drawing at 300", "picture", "failed"}));
    EXPECT_EQ(session.Drawn().paths, std::vector<std::string>{a});

    owner.heard.clear();
    // The run waits in its file until it is asked to stop.
    session.SetBlockCounted([](std::size_t, std::uint64_t, const std::stop_token& stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
    });
    session.DrawChoice({a}, kPicture);
    EXPECT_TRUE(session.ChoicePending());
    session.Stop();
    owner.WaitIdle(session);
    EXPECT_EQ(owner.heard, std::vector<std::string>{"drawing at 300"});
    EXPECT_FALSE(session.ChoicePending());
}

// The summary and the tables of the drawn files are what the command makes of them.
TEST(Session, ReportsGiveWhatTheCommandGives) {
    TempDir dir;
    const std::string a = dir.File("a", RandomBytes(5000, 4));
    const std::string b = dir.File("b, with a comma", RandomBytes(70000, 5, 16));
    Owner owner;
    Session session(owner.queue.Poster(), owner.Events());
    session.DrawChoice({a, b}, kPicture);
    owner.WaitIdle(session);

    std::string summary;
    session.CopySummary([&](const std::string& text) { summary = text; });
    session.SaveTables(dir / "t.csv");
    owner.WaitIdle(session);

    std::vector<FileReport> reports;
    std::string tables = kTableRowsHeader;
    const TableSet all(kAllTables.begin(), kAllTables.end());
    PercentTables fileTables;
    TBitmap scratch;
    const std::vector<std::string> paths = {a, b};
    RunRequest request{0, 0, 100, paths};
    request.counts = true;
    RunObserver observer;
    observer.analysed = [&](std::size_t, const std::string& path, const PercentTables& t,
                            const std::shared_ptr<const FileCounts>& counts) {
        reports.push_back(MakeFileReport(path, *counts, &t, all, kSummaryTop));
        reports.back().path = QuoteName(path);
        WriteTableRows([&](const std::string& row) { tables += row; }, path, *counts, t, all,
                       std::nullopt);
    };
    RunAnalysis(fileTables, scratch, request, observer);
    EXPECT_EQ(summary, SummaryText(reports, {}));
    EXPECT_EQ(Slurp(dir / "t.csv"), tables);

    // A file that cannot be made says so at once, and nothing runs.
    EXPECT_THROW(session.SaveTables(dir / "no/such/folder.csv"), FileError);
    EXPECT_FALSE(session.Busy());
}

}  // namespace
}  // namespace bytedist
