#pragma once
// The analysis run: the one sequence that rebuilds the diagram from a list of files. The windows
// and the headless command are its two front ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "diagram/canvas.h"
#include "run/readout.h"
#include "run/result_cache.h"
#include "stats/analysis.h"
#include "stats/count_shares.h"
#include "stats/entropy_profile.h"
#include "stats/tables.h"

namespace bytedist {

// The largest side of a picture the command and the Python module draw. The bitmap itself takes
// up to 32767, but 16384 x 16384 already holds 1 GiB of pixels; beyond that a typo costs minutes
// and memory.
constexpr int kMaxPictureSide = 16384;
// The picture's size when none is given: the image's designed size in the main window.
constexpr int kDefaultPictureWidth = 969;
constexpr int kDefaultPictureHeight = 449;

// The entropy profile of every file, made from the same reading of it as the picture.
struct ProfileRequest {
    ProfileBlocks blocks;
    // The rows of file `index` in offset order, a batch at a time, all of them before the file is
    // reported analysed. Called from the run's threads, never from two at once.
    std::function<void(std::size_t index, std::span<const ProfileRow> rows)> rows;
};

struct RunRequest {
    int width = 0;  // of the picture, in pixels
    int height = 0;
    int scale = 100;                     // 1 to 100
    std::span<const std::string> paths;  // the ticked files, in list order
    SharesDrawn shares = SharesDrawn::kAccumulated;
    // Whether the observer gets each file's exact counts (always with exact shares).
    bool counts = false;
    // Where files analysed before are found and files read now are kept; null: every file read.
    // Either way the run draws the same picture and reports the same steps and errors.
    ResultCache* cache = nullptr;
    // With a profile asked for, every file is read (the cache gives no counts, but keeps what was
    // read), and its bytes go through the profile as they are counted.
    const ProfileRequest* profile = nullptr;
    // Asks the run to stop: looked at before each file and before each block of a file read.
    std::stop_token stop = {};
};

// How a run ended when it threw nothing.
enum class RunOutcome {
    kDone,     // every file drawn
    kStopped,  // the stop token asked the run to stop: see RunAnalysis
};

// What a front end hears of a run; every callback is optional. Files are counted from 0 in the
// order of RunRequest::paths.
struct RunObserver {
    // Once, when the picture is blank and before anything is drawn: how many files will follow.
    std::function<void(std::size_t count)> begun;
    // Before a file is analysed.
    std::function<void(std::size_t index, const std::string& path)> starting;
    // After a file was analysed into the tables (which hold the accumulated shares), before they
    // are drawn; counts is the file's exact counts when the request asks for them, else null.
    std::function<void(std::size_t index, const std::string& path, const PercentTables& tables,
                       const std::shared_ptr<const FileCounts>& counts)>
        analysed;
    // Bytes read of the current file: after each block the run's thread counts of a large file
    // (with the bytes of every block counted by then), once for a small or cached one.
    std::function<void(std::size_t index, std::uint64_t done, std::uint64_t total)> reading;
    // After a file was drawn over the picture. Not called for a file whose analysis failed. The
    // tables hold the last file's shares once the run is over; before that they may have been
    // cleared by the time a file is reported drawn.
    std::function<void(std::size_t index)> drawn;
    // Just before drawn, when set: which entry made each pixel column's bar, with its count.
    std::function<void(std::size_t index, DrawnFile file)> columns;
};

// Sizes the picture and paints it black, as every run starts.
void BlankPicture(TBitmap& picture, int width, int height);

// Sizes and blackens the picture, reports begun(paths.size()), draws the empty diagram, then for
// each path: clear the tables, analyse the file (or load what the request's cache kept of it,
// when it has not changed since it was read), draw it over, report drawn(index). The tables end
// with the last file's shares. Without an observer of analysed, a file before the last whose
// counts are at hand (a small one, or one the cache kept) is drawn from them and never enters
// the tables: the picture is the same.
// An error stops the run at that file and propagates; what was drawn stays drawn.
// A stop asked for by request.stop ends the run before the next file, or inside a file read
// before its next block, and returns kStopped: the files after it are neither analysed nor
// reported, what was drawn stays drawn, the tables hold nothing meaningful (they are cleared or
// hold a file drawn before the stop), and the cache keeps nothing of the run. A run that ends
// otherwise puts what it read into the cache once it is over, errors included.
RunOutcome RunAnalysis(PercentTables& tables, TBitmap& picture, const RunRequest& request,
                       const RunObserver& observer = {});

// The reference: the same run with every fast path replaced by its literal twin. The tables are
// cleared whole before each step, whatever their touch records say; each file is analysed by
// CalcPercentsLiteral and drawn bar by bar by DrawDiagramLiteral. Gives the same picture as
// RunAnalysis.
void RunAnalysisLiteral(PercentTables& tables, TBitmap& picture, const RunRequest& request);

// Joins a folder and a file name with one "/" between them.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace bytedist
