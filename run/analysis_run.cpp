#include "run/analysis_run.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "diagram/diagram.h"
#include "stats/accumulate.h"
#include "stats/share.h"

namespace bytedist {

namespace {

// What the readout needs of a drawn file: each column's entries with their counts.
DrawnFile ColumnsOf(const std::string& path, const FileCounts& counts, const ColumnPeaks& peaks) {
    DrawnFile file;
    file.name = path;
    const std::array<const std::vector<ColumnPeak>*, 3> series = {&peaks.bytes, &peaks.pairs,
                                                                  &peaks.triples};
    for (const Table table : kAllTables) {
        const auto t = static_cast<std::size_t>(table);
        const TableCounts& c = counts.Of(table);
        file.positions[t] = c.Positions();
        file.columns[t].reserve(series[t]->size());
        for (const ColumnPeak& peak : *series[t]) {
            // Entries the file does not hold (bytes of an empty column band) count 0: no bar.
            const std::uint64_t count = c.Distinct() == 0 ? 0 : c.At(peak.entry);
            file.columns[t].push_back({peak.entry, count});
        }
    }
    return file;
}

// The shares of a file from its counts, listed. A file counted whole is at most 1 MiB; counts
// kept of a larger one may list up to all 2^24 triples, and are then better drawn from the
// tables.
void ListShares(const FileCounts& counts, SharesDrawn kind, FileShares& out) {
    out.bytes.fill(0.0f);
    ShareOf byteShare(counts.bytes.Positions(), kind);
    counts.bytes.ForEach([&](std::uint32_t i, std::uint64_t k) { out.bytes[i] = byteShare(k); });
    const auto list = [&](const TableCounts& table, ListedShares& listed) {
        ShareOf share(table.Positions(), kind);
        const std::span<const std::uint32_t> index = table.ListedIndex();
        if (index.empty()) {  // held dense
            listed.index.clear();
            listed.value.clear();
            table.ForEach([&](std::uint32_t i, std::uint64_t k) {
                listed.index.push_back(i);
                listed.value.push_back(share(k));
            });
            return;
        }
        // Listed, as a small file's pairs and triples are: a plain loop over the counts.
        const std::span<const std::uint64_t> count = table.ListedCounts();
        listed.index.assign(index.begin(), index.end());
        listed.value.resize(count.size());
        float* value = listed.value.data();
        for (std::size_t k = 0; k < count.size(); ++k) value[k] = share(count[k]);
    };
    list(counts.pairs, out.pairs);
    list(counts.triples, out.triples);
}

bool FewEnoughToList(const FileCounts& counts) {
    return counts.triples.Distinct() <= TouchRecord::kMaxListed;
}

// A file counted ahead, with its shares listed where the run is to draw it from them.
struct Ahead {
    CountedAhead counted;
    std::optional<FileShares> listed;
};

// Counts the files of a run ahead of their turn, in a thread of its own. A small file then costs
// the run little more than drawing it: reading it, sorting its triples and (mostly) listing its
// shares happen while the files before it are drawn. Without a thread to be had, or once the thread
// has failed, each file is read at its turn; either way the run gets the same counts.
//
// The thread runs ahead by up to kMost files or kMostBytes of counts, and then sleeps until the
// run has taken half of them. On a virtual machine, waking a sleeping thread costs the run about
// as much as counting a small file ahead saves, so the thread is woken once for several files
// rather than for each.
class ReadAhead {
public:
    // wanted[j]: whether file j is counted ahead or left to be read at its turn. A thread is
    // started only for two files or more, one of them wanted. With `listing`, the shares of a
    // file counted whole, but not the last, may be listed too, of that kind (see Work).
    // keepBytes: files counted whole keep their bytes (see CountedAhead::Count).
    ReadAhead(std::span<const std::string> paths, std::vector<bool> wanted,
              std::optional<SharesDrawn> listing, bool keepBytes)
        : paths_(paths), wanted_(std::move(wanted)), listing_(listing), keepBytes_(keepBytes) {
        if (paths_.size() < 2 || std::ranges::find(wanted_, true) == wanted_.end()) return;
        try {
            thread_ = std::jthread([this](const std::stop_token& stop) { Work(stop); });
        } catch (const std::system_error&) {
            // Counted at their turn.
        }
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // On destruction the thread is asked to stop, and waited for: it stops before its next file.

    // Whether the files are counted ahead; if not, the run reads each at its turn.
    bool Counting() const { return thread_.joinable(); }

    // The count of the next file of the list, waiting for it where need be.
    Ahead Take() {
        const std::size_t index = taken_++;
        {
            std::unique_lock lock(mutex_);
            counted_.wait(lock, [&] { return !done_.empty() || finished_; });
            if (!done_.empty()) {
                Ahead next = std::move(done_.front());
                done_.pop_front();
                bytes_ -= MemoryBytes(next);
                if (sleeping_ && HalfTaken()) room_.notify_one();
                return next;
            }
        }
        return {CountedAhead::Later(paths_[index]), std::nullopt};
    }

private:
    static constexpr std::size_t kMost = 8;
    static constexpr std::size_t kMostBytes = std::size_t{16} << 20;

    static std::size_t MemoryBytes(const Ahead& ahead) {
        std::size_t bytes = ahead.counted.MemoryBytes();
        if (ahead.listed) {
            for (const ListedShares* list : {&ahead.listed->pairs, &ahead.listed->triples})
                bytes += list->index.capacity() * sizeof(std::uint32_t) +
                         list->value.capacity() * sizeof(float);
        }
        return bytes;
    }

    bool Full() const { return done_.size() >= kMost || bytes_ >= kMostBytes; }
    bool RunHasFiles() {
        const std::lock_guard lock(mutex_);
        return !done_.empty();
    }
    bool HalfTaken() const { return done_.size() <= kMost / 2 && bytes_ <= kMostBytes / 2; }

    void Work(const std::stop_token& stop) {
        try {
            for (std::size_t j = 0; j < paths_.size() && !stop.stop_requested(); ++j) {
                {
                    std::unique_lock lock(mutex_);
                    if (Full()) {
                        sleeping_ = true;
                        const bool go = room_.wait(lock, stop, [&] { return HalfTaken(); });
                        sleeping_ = false;
                        if (!go) break;
                    }
                }
                Ahead next{wanted_[j] ? CountedAhead::Count(paths_[j], keepBytes_)
                                      : CountedAhead::Later(paths_[j]),
                           std::nullopt};
                // The shares are listed here only while the run has files in hand, that is while
                // drawing keeps it busier than counting keeps this thread (small files). Otherwise
                // the run lists them itself, rather than wait for this thread.
                const FileCounts* counts = next.counted.Counts();
                if (listing_ && j + 1 < paths_.size() && counts != nullptr && RunHasFiles()) {
                    next.listed.emplace();
                    ListShares(*counts, *listing_, *next.listed);
                }
                const std::size_t bytes = MemoryBytes(next);
                const std::lock_guard lock(mutex_);
                done_.push_back(std::move(next));
                bytes_ += bytes;
                counted_.notify_one();
            }
        } catch (...) {
            // No memory or no lock to be had: the files not yet counted are read at their turn.
        }
        const std::lock_guard lock(mutex_);
        finished_ = true;
        counted_.notify_one();
    }

    std::span<const std::string> paths_;
    std::vector<bool> wanted_;
    std::optional<SharesDrawn> listing_;
    bool keepBytes_ = false;
    std::size_t taken_ = 0;  // by the run's thread alone
    std::mutex mutex_;
    std::condition_variable_any room_;
    std::condition_variable counted_;
    std::deque<Ahead> done_;  // the counts of the files from taken_ on
    std::size_t bytes_ = 0;   // their MemoryBytes
    bool sleeping_ = false;   // the thread waits for room
    bool finished_ = false;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

// What the run does with one file, decided at its turn from what is at hand then.
enum class FileWay {
    kCacheListed,      // the cache's counts, drawn from their listed shares; the tables left empty
    kCacheIntoTables,  // the cache's counts loaded into the tables, drawn from there
    kCountedApart,     // counted whole (ahead or now), drawn from its listed shares, tables empty
    kIntoTables,       // analysed into the tables, drawn from there
};

// What holds for every file of a run.
struct RunPolicy {
    SharesDrawn shares = SharesDrawn::kAccumulated;
    // Whether anyone looks at the tables after each file (the observer of analysed); if not, only
    // the last file's tables are looked at, at the end of the run.
    bool tablesSeen = false;
    // Whether the exact counts of a file read are kept: for the observer, the exact shares, the
    // cache or the columns.
    bool keepCounts = false;

    static RunPolicy Of(const RunRequest& request, const RunObserver& observer) {
        const bool exact = request.shares == SharesDrawn::kExact;
        return {request.shares, static_cast<bool>(observer.analysed),
                request.counts || exact || request.cache != nullptr ||
                    static_cast<bool>(observer.columns)};
    }
    bool Exact() const { return shares == SharesDrawn::kExact; }
};

// A file whose tables nobody looks at, and whose counts are at hand, is drawn from them: its
// entries lie scattered over the 64 MiB table, and for a small file writing and reading them
// there costs more than the rest. A cached file's counts are listed only when few enough.
FileWay PlanFile(const RunPolicy& policy, bool last, const FileCounts* cached,
                 const CountedAhead& file) {
    const bool intoTables = last || policy.tablesSeen;
    if (cached != nullptr)
        return !intoTables && FewEnoughToList(*cached) ? FileWay::kCacheListed
                                                       : FileWay::kCacheIntoTables;
    return !intoTables && file.Whole() ? FileWay::kCountedApart : FileWay::kIntoTables;
}

// What a run read, kept for the cache until the run is over, so that a stopped run leaves the
// cache as it was. Results that the cache could not hold all at once are let go oldest first, as
// storing them one after the other would.
class PendingResults {
public:
    explicit PendingResults(ResultCache* cache) : cache_(cache) {}

    void Add(const std::string& path, const OpenedFile& opened,
             std::shared_ptr<const FileCounts> counts) {
        const std::size_t bytes = counts->MemoryBytes();
        results_.push_back({path, opened, std::move(counts), bytes});
        bytes_ += bytes;
        while (bytes_ > cache_->Budget() && !results_.empty()) {
            bytes_ -= results_.front().bytes;
            results_.pop_front();
        }
    }
    // Into the cache, in the order read. Without memory to store them, they go.
    void Commit() noexcept {
        try {
            for (Result& r : results_) cache_->Store(r.path, r.opened, std::move(r.counts));
        } catch (const std::bad_alloc&) {
        }
        results_.clear();
    }

private:
    struct Result {
        std::string path;
        OpenedFile opened;
        std::shared_ptr<const FileCounts> counts;
        std::size_t bytes = 0;
    };
    ResultCache* cache_;
    std::deque<Result> results_;
    std::size_t bytes_ = 0;
};

// One file of the run, carried out as planned: its tables or listed shares made, reported,
// drawn.
class FileStep {
public:
    FileStep(const RunRequest& request, const RunObserver& observer, const RunPolicy& policy,
             PercentTables& tables, TBitmap& picture, FileShares& listed, PendingResults& pending)
        : request_(request),
          observer_(observer),
          policy_(policy),
          tables_(tables),
          picture_(picture),
          listed_(listed),
          pending_(pending) {}

    void Run(std::size_t index, std::optional<Ahead> counted) {
        const std::string& path = request_.paths[index];
        const bool last = index + 1 == request_.paths.size();
        std::shared_ptr<const FileCounts> cached;
        if (request_.cache != nullptr && request_.profile == nullptr)
            cached = request_.cache->Find(path);
        CountedAhead file = counted && !counted->counted.Pending() ? std::move(counted->counted)
                                                                   : CountedAhead::Later(path);
        const FileWay way = PlanFile(policy_, last, cached.get(), file);
        std::shared_ptr<const FileCounts> counts;
        switch (way) {
            case FileWay::kCacheListed:
                ListShares(*cached, policy_.shares, listed_);
                counts = cached;
                break;
            case FileWay::kCacheIntoTables:
                // The observer sees the tables as the analysis leaves them: accumulated shares.
                LoadShares(tables_, *cached,
                           policy_.tablesSeen ? SharesDrawn::kAccumulated : policy_.shares);
                counts = cached;
                break;
            case FileWay::kCountedApart:
                counts = Read(index, std::move(file), counted ? &*counted : nullptr, true);
                break;
            case FileWay::kIntoTables:
                counts = Read(index, std::move(file), nullptr, false);
                break;
        }
        const bool apart = way == FileWay::kCacheListed || way == FileWay::kCountedApart;
        if (observer_.analysed)
            observer_.analysed(index, path, tables_, request_.counts ? counts : nullptr);
        const bool holdExact = way == FileWay::kCacheIntoTables && !policy_.tablesSeen;
        if (!apart && !holdExact && policy_.Exact())
            WriteShares(tables_, *counts, SharesDrawn::kExact);
        Draw(index, apart, last, counts.get());
    }

private:
    // Reads the file: apart, into counts and listed shares, or into the tables.
    std::shared_ptr<const FileCounts> Read(std::size_t index, CountedAhead file, Ahead* ahead,
                                           bool apart) {
        const std::string& path = request_.paths[index];
        ReadProgress reading;
        if (observer_.reading) {
            reading = [this, index](std::uint64_t done, std::uint64_t total) {
                observer_.reading(index, done, total);
            };
        }
        std::optional<TappedProfile> profile;
        ByteTap tap;
        if (request_.profile != nullptr) {
            profile.emplace(request_.profile->blocks,
                            [this, index](std::span<const ProfileRow> rows) {
                                request_.profile->rows(index, rows);
                            });
            tap = profile->Tap();
        }
        std::shared_ptr<FileCounts> read;
        OpenedFile opened;
        OpenedFile* noted = request_.cache != nullptr ? &opened : nullptr;
        if (apart) {
            read = std::make_shared<FileCounts>(CountsOf(std::move(file), reading, noted, tap));
            if (ahead != nullptr && ahead->listed) {
                std::swap(listed_, *ahead->listed);
            } else {
                ListShares(*read, policy_.shares, listed_);
            }
        } else {
            if (policy_.keepCounts) read = std::make_shared<FileCounts>();
            CalcPercents(tables_, std::move(file), reading, read.get(), noted, request_.stop, tap);
        }
        if (profile) profile->Finish();
        std::shared_ptr<const FileCounts> counts = read;
        // A file of 3 bytes or more was read; no size means the path named no file.
        if (request_.cache != nullptr && read->size != 0) {
            counts = Compacted(std::move(counts));
            pending_.Add(path, opened, counts);
        }
        return counts;
    }

    // Every file's tables but the last one's are cleared as they are drawn: the next file starts
    // from empty tables, and the run ends with the last file's.
    void Draw(std::size_t index, bool apart, bool last, const FileCounts* counts) {
        const auto draw = [&](ColumnPeaks* peaks) {
            if (apart) {
                DrawDiagram(listed_, picture_, request_.scale, peaks);
            } else if (last) {
                DrawDiagram(tables_, picture_, request_.scale, peaks);
            } else {
                DrawDiagramAndClear(tables_, picture_, request_.scale, peaks);
            }
        };
        if (observer_.columns) {
            ColumnPeaks peaks;
            draw(&peaks);
            observer_.columns(index, ColumnsOf(request_.paths[index], *counts, peaks));
        } else {
            draw(nullptr);
        }
        if (observer_.drawn) observer_.drawn(index);
    }

    const RunRequest& request_;
    const RunObserver& observer_;
    const RunPolicy& policy_;
    PercentTables& tables_;
    TBitmap& picture_;
    FileShares& listed_;  // the shares of a file drawn apart
    PendingResults& pending_;
};

}  // namespace

RunOutcome RunAnalysis(PercentTables& tables, TBitmap& picture, const RunRequest& request,
                       const RunObserver& observer) {
    BlankPicture(picture, request.width, request.height);
    if (observer.begun) observer.begun(request.paths.size());

    ClearTables(tables);
    DrawDiagram(tables, picture, request.scale);

    const RunPolicy policy = RunPolicy::Of(request, observer);
    // Files the cache holds are not counted ahead: at their turn, it most likely still stands for
    // them. Whatever is counted ahead and then found in the cache is dropped.
    std::vector<bool> wanted(request.paths.size(), true);
    if (request.cache != nullptr && request.profile == nullptr) {
        for (std::size_t j = 0; j < wanted.size(); ++j)
            wanted[j] = !request.cache->Holds(request.paths[j]);
    }
    // Shares are listed ahead only where the run may draw a file from them.
    ReadAhead ahead(request.paths, std::move(wanted),
                    policy.tablesSeen ? std::nullopt : std::optional(request.shares),
                    request.profile != nullptr);
    FileShares listed;
    PendingResults pending(request.cache);
    FileStep step(request, observer, policy, tables, picture, listed, pending);
    try {
        for (std::size_t index = 0; index < request.paths.size(); ++index) {
            if (request.stop.stop_requested()) return RunOutcome::kStopped;
            if (observer.starting) observer.starting(index, request.paths[index]);
            ClearTables(tables);
            std::optional<Ahead> counted;
            if (ahead.Counting()) counted = ahead.Take();  // every file's, in turn
            step.Run(index, std::move(counted));
        }
    } catch (const AnalysisStopped&) {
        return RunOutcome::kStopped;
    } catch (...) {
        pending.Commit();
        throw;
    }
    pending.Commit();
    return RunOutcome::kDone;
}

void RunAnalysisLiteral(PercentTables& tables, TBitmap& picture, const RunRequest& request) {
    BlankPicture(picture, request.width, request.height);
    const auto clearWhole = [&] {
        tables.PairTouched().MarkAll();
        tables.TripleTouched().MarkAll();
        ClearTables(tables);
    };
    const auto draw = [&] {
        DrawDiagramLiteral(tables.BytePercent(), tables.PairPercent(), tables.TriplePercent(),
                           picture, request.scale);
    };
    clearWhole();
    draw();
    for (const std::string& path : request.paths) {
        clearWhole();
        CalcPercentsLiteral(tables, path);
        if (request.shares == SharesDrawn::kExact) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
            clearWhole();
            LoadShares(tables, CountLiterally(data), SharesDrawn::kExact);
        }
        draw();
    }
}

void BlankPicture(TBitmap& picture, int width, int height) {
    picture.SetSize(width, height);
    TCanvas& canvas = picture.Canvas();
    canvas.Pen.Color = clBlack;
    canvas.Brush.Color = clBlack;
    canvas.Pen.Width = 1;
    canvas.Rectangle(0, 0, picture.Width(), picture.Height());
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace bytedist
