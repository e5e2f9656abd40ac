/*
 * Turns the owner's requests into RunJob values for runs_ and the controller's events back into
 * the owner's Events. Draw and Report give each job the shared tables and cache and an origin.
 * Starting and Finished branch on that origin, so a report leaves drawn_ as it is while a drawing
 * run replaces it. Stamps taken in Starting are joined to the drawn paths in Finished.
 */
#include "session/session.h"

#include <sys/stat.h>

#include <utility>

#include "base/atomic_file.h"
#include "base/quote.h"
#include "report/report.h"
#include "stats/analysed_file.h"

namespace bytedist {

std::optional<FileStamp> FileStamp::Of(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so the stamp is the target's; a missing file gives nullopt like
    // any other failure.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(status.st_size), status.st_mtim};
}

bool FileStamp::operator==(const FileStamp& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

Session::Session(BackgroundTask::Post post, Events events)
    : events_(std::move(events)), runs_(std::move(post), [this] {
          // Built by a lambda called at once. The handlers capture this, and events_ already
          // exists because runs_ is the last member.
          RunController::Events runEvents;
          runEvents.starting = [this](const RunJob& job) { Starting(job); };
          runEvents.begun = [this](std::size_t count) {
              // A report draws no picture, so begun and drawn are held back while one works.
              if (!Reporting() && events_.begun) events_.begun(count);
          };
          runEvents.reading = [this](std::size_t, const std::string& path, std::uint64_t done,
                                     std::uint64_t total) {
              if (events_.reading) events_.reading(path, done, total);
          };
          runEvents.drawn = [this](std::size_t index) {
              if (!Reporting() && events_.drawn) events_.drawn(index);
          };
          runEvents.finished = [this](RunResult result) { Finished(std::move(result)); };
          runEvents.idle = [this] {
              if (events_.idle) events_.idle();
          };
          return runEvents;
      }()) {}

Session::~Session() = default;

void Session::MakeTables() {
    if (!tables_) tables_ = std::make_unique<PercentTables>();
}

void Session::SetTickedFiles(std::function<std::vector<std::string>()> ticked) {
    ticked_ = std::move(ticked);
}

void Session::SetOpenedFiles(std::vector<std::string> paths) { opened_ = std::move(paths); }

void Session::Redraw(const PictureRequest& picture) {
    // This holds for opened files too: even with opened_ set, nothing is drawn until ticked_ is
    // known.
    if (!Ready()) return;
    // An opened list that is empty still counts as opened; the ticked files are asked for only
    // when opened_ has no value.
    Draw(opened_ ? *opened_ : ticked_(), picture, kRedraw);
}

void Session::DrawChoice(std::vector<std::string> paths, const PictureRequest& picture) {
    // Forgotten now rather than when the run starts, so a Redraw made while this choice waits
    // already uses ticked_.
    opened_.reset();
    Draw(std::move(paths), picture, kChoice);
}

void Session::Draw(std::vector<std::string> paths, const PictureRequest& picture, Origin origin) {
    MakeTables();
    RunJob job{picture.width, picture.height, picture.scale, std::move(paths)};
    job.shares = picture.shares;
    // The job holds plain pointers: tables_ is not replaced once made, and runs_ is destroyed
    // before both tables and cache.
    job.tables = tables_.get();
    job.cache = &cache_;
    job.origin = origin;
    runs_.Submit(std::move(job));
}

void Session::Report(RunJob job, bool overDrawnFiles) {
    MakeTables();
    // Copied when the report is asked for, so a drawing that finishes while the report waits does
    // not change its files.
    if (overDrawnFiles) job.paths = drawn_.paths;
    job.scale = drawn_.scale;
    job.tables = tables_.get();
    job.cache = &cache_;
    job.origin = kReport;
    runs_.Submit(std::move(job));
}

// Works in three steps: analysed collects one report per file, complete turns them into text,
// delivered hands the text over. The shared pointers keep both alive after this function returns.
// Finished skips delivered for a stopped or failed report, so deliver is then not called.
void Session::CopySummary(std::function<void(const std::string& text)> deliver) {
    auto reports = std::make_shared<std::vector<FileReport>>();
    auto text = std::make_shared<std::string>();
    RunJob job;
    job.analysed = [reports](const std::string& path, const PercentTables& fileTables,
                             const FileCounts& counts, const std::stop_token&) {
        const TableSet all(kAllTables.begin(), kAllTables.end());
        reports->push_back(MakeFileReport(path, counts, &fileTables, all, kSummaryTop));
        reports->back().path = QuoteName(path);
    };
    job.complete = [reports, text] { *text = SummaryText(*reports, {}); };
    job.delivered = [text, deliver = std::move(deliver)] { deliver(*text); };
    Report(std::move(job));
}

void Session::SaveTables(const std::string& path) {
    // Opened here, so that a file that cannot be made says so at once.
    auto file = std::make_shared<AtomicFile>(path);
    file->Write(kTableRowsHeader);
    RunJob job;
    job.analysed = [file](const std::string& name, const PercentTables& fileTables,
                          const FileCounts& counts, const std::stop_token& stop) {
        const TableSet all(kAllTables.begin(), kAllTables.end());
        // A file's rows take seconds to write for a large file: a stop is looked at before each.
        WriteTableRows(
            [&](const std::string& row) {
                // WriteTableRows is given no stop token; throwing from the row callback is the way
                // out of it.
                if (stop.stop_requested()) throw AnalysisStopped();
                file->Write(row);
            },
            name, counts, fileTables, all, std::nullopt);
    };
    job.complete = [file] { file->Commit(); };
    Report(std::move(job));
}

void Session::Stop() { runs_.Stop(); }

bool Session::Reporting() const { return runs_.Running() && runs_.RunningOrigin() == kReport; }

bool Session::ChoicePending() const { return runs_.Holds(kChoice); }

void Session::SetBlockCounted(
    std::function<void(std::size_t, std::uint64_t, const std::stop_token&)> blockCounted) {
    runs_.blockCounted = std::move(blockCounted);
}

void Session::Starting(const RunJob& job) {
    if (job.origin != kReport) {
        // Comes first because it may throw: the earlier stamps are then still in place and
        // starting is not sent.
        if (events_.drawStarting) events_.drawStarting(job.width, job.height);
        // Before the run reads them: a file changed later differs from its stamp.
        runStamps_.clear();
        // A file that cannot be looked at still gets an empty entry, so runStamps_[i] belongs to
        // job.paths[i].
        for (const std::string& path : job.paths) runStamps_.push_back(FileStamp::Of(path));
    }
    if (events_.starting) events_.starting();
}

void Session::Finished(RunResult result) {
    if (events_.ended) events_.ended();
    // Leaves before drawn_ is touched, so it goes on describing the previous picture.
    if (result.end == RunEnd::kStopped) return;
    if (result.job.origin == kReport) {
        if (result.end == RunEnd::kFailed) {
            if (events_.failed) events_.failed(result.error);
        } else if (result.job.delivered) {
            result.job.delivered();
        }
        return;
    }
    // The picture as far as the run got, and the readout to match it.
    drawn_ = {result.job.width, result.job.height, result.job.scale, {}, {}, {}};
    for (std::size_t i = 0; i < result.files.size(); ++i) {
        result.files[i].name = ReadoutName(result.job.paths[i]);
        drawn_.paths.push_back(result.job.paths[i]);
    }
    drawn_.files = std::move(result.files);
    drawn_.stamps = runStamps_;
    // After a failure there can be fewer drawn files than stamps: with five paths and two files
    // drawn, five stamps are cut to the first two.
    drawn_.stamps.resize(drawn_.paths.size());
    if (events_.pictureReady) events_.pictureReady(std::move(result.picture));
    if (result.end == RunEnd::kFailed) {
        if (events_.failed) events_.failed(result.error);
        return;
    }
    if (result.job.origin == kChoice && events_.choiceDrawn) events_.choiceDrawn();
}

}  // namespace bytedist
