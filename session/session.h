#pragma once
// What the main window shows and does, without a widget. The window hands it requests (draw at
// this size and scale, the dialog's choice, a report, a stop) and hears through Events, on its
// own thread. The session holds the files drawn (the dialog's ticks, or files opened from
// outside), the tables and the result cache that the runs share, the runs themselves, and what
// the last run drew with each file's readout. The rules of runs are its own:
//  - no run starts before the files to draw can be told (the dialog is known);
//  - files opened from outside are drawn instead of the ticked ones until the dialog's choice;
//  - a run of the dialog's choice says choiceDrawn only when it drew every file;
//  - a working run is never replaced, one drawing request waits (a newer one replaces it), and a
//    report waits its turn (RunController);
//  - a stop ends the working run or report and drops what waits; nothing of it is kept.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagram/canvas.h"
#include "run/readout.h"
#include "run/result_cache.h"
#include "session/background_task.h"
#include "session/run_controller.h"
#include "stats/count_shares.h"
#include "stats/tables.h"

namespace bytedist {

// A file's size and modification time, as they were when it was counted.
struct FileStamp {
    std::uint64_t size = 0;
    struct timespec modified {};

    // The file at path as it is now; nothing when it cannot be looked at.
    static std::optional<FileStamp> Of(const std::string& path);
    bool operator==(const FileStamp& other) const;
};

// What the last run drew, as far as it got: the picture's size and scale, and per drawn file
// its path and what each pixel column shows of it.
struct DrawnPicture {
    int width = 0;
    int height = 0;
    int scale = 100;
    std::vector<std::string> paths;
    std::vector<DrawnFile> files;
    // Per drawn file, its size and modification time just before the run read it.
    std::vector<std::optional<FileStamp>> stamps;
};

// How a run draws: the picture's size in pixels, the top of the scale (1 to 100), the shares.
struct PictureRequest {
    int width = 0;
    int height = 0;
    int scale = 100;
    SharesDrawn shares = SharesDrawn::kAccumulated;
};

class Session {
public:
    // Each optional, each on the owner's thread.
    struct Events {
        // A drawing run is about to start, at this size. What it throws drops the run and
        // reaches whoever asked for it.
        std::function<void(int width, int height)> drawStarting;
        // A run or a report is about to start (after drawStarting, for a drawing run).
        std::function<void()> starting;
        // A drawing run's picture is blank: how many files follow.
        std::function<void(std::size_t count)> begun;
        // Bytes read of a file, by a run or a report.
        std::function<void(const std::string& path, std::uint64_t done, std::uint64_t total)>
            reading;
        // A drawing run drew file `index` on its picture.
        std::function<void(std::size_t index)> drawn;
        // A run or a report is over, however it ended; the first of its events at the end.
        std::function<void()> ended;
        // A drawing run drew what it got to (every file, or up to one that failed); Drawn()
        // now describes the picture.
        std::function<void(std::unique_ptr<TBitmap> picture)> pictureReady;
        // A run or a report failed; a drawing run's picture came before.
        std::function<void(std::exception_ptr error)> failed;
        // A run of the dialog's choice drew every file.
        std::function<void()> choiceDrawn;
        // No run works and none waits.
        std::function<void()> idle;
    };

    // post: how the runs' calls reach the owner's thread.
    Session(BackgroundTask::Post post, Events events);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Stops the run and waits for it; nothing it posted reaches the owner any more.
    ~Session();

    // The tables the runs analyse into (64 MiB and more), made once; a failure to make them is
    // thrown, and they are tried again at the next run.
    void MakeTables();
    // The dialog's ticked files, asked at each run; none (an empty function) until the dialog is
    // known, and no run starts before.
    void SetTickedFiles(std::function<std::vector<std::string>()> ticked);
    bool Ready() const { return static_cast<bool>(ticked_); }
    // Files opened from outside the dialog, drawn from now on instead of the ticked ones until
    // the dialog's choice. Starts no run.
    void SetOpenedFiles(std::vector<std::string> paths);
    // Draws the opened files, else the dialog's ticked ones, once Ready().
    void Redraw(const PictureRequest& picture);
    // The dialog's choice: these are the files drawn from now on (opened ones are forgotten).
    void DrawChoice(std::vector<std::string> paths, const PictureRequest& picture);
    // A report (RunJob::analysed, complete, delivered set; delivered is called on the owner's
    // thread once it is done) over the drawn files, or, with overDrawnFiles false, over none.
    void Report(RunJob job, bool overDrawnFiles = true);
    // The summary of the drawn files, as the command's --summary, handed to deliver.
    void CopySummary(std::function<void(const std::string& text)> deliver);
    // The tables of the drawn files as the command's --tables to the file at path (bytes of its
    // name), complete or untouched. FileError at once when the file cannot be made.
    void SaveTables(const std::string& path);
    // Stops the working run or report and drops what waits: nothing of them is kept.
    void Stop();

    bool Busy() const { return runs_.Busy(); }
    bool Running() const { return runs_.Running(); }
    // Whether the working run is a report.
    bool Reporting() const;
    // Whether a run of the dialog's choice works or waits.
    bool ChoicePending() const;
    const DrawnPicture& Drawn() const { return drawn_; }
    PercentTables* Tables() { return tables_.get(); }
    ResultCache& Cache() { return cache_; }
    // For tests: called on the run's thread after each block counted (RunController).
    void SetBlockCounted(
        std::function<void(std::size_t index, std::uint64_t done, const std::stop_token& stop)>
            blockCounted);

private:
    enum Origin { kRedraw = 0, kChoice = 1, kReport = 2 };

    void Draw(std::vector<std::string> paths, const PictureRequest& picture, Origin origin);
    void Starting(const RunJob& job);
    void Finished(RunResult result);

    Events events_;
    std::unique_ptr<PercentTables> tables_;
    // What the runs have read, so that a later run over unchanged files reads none of them.
    ResultCache cache_;
    std::function<std::vector<std::string>()> ticked_;
    std::optional<std::vector<std::string>> opened_;
    DrawnPicture drawn_;
    std::vector<std::optional<FileStamp>> runStamps_;  // of the files of the drawing run
    RunController runs_;  // last: its run stops before the tables and the cache go
};

}  // namespace bytedist
