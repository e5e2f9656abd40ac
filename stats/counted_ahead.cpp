#include "stats/counted_ahead.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "stats/apply_counts.h"
#include "stats/large_counting.h"
#include "stats/small_counts.h"

namespace bytedist {

// Where a file stands: each kind holds only what is known of it.
struct CountedAhead::State {
    struct Later {};   // not looked at yet: CalcPercents counts it at its turn
    struct NoFile {};  // no ordinary file: no change
    struct Large {     // opened, too large to be read whole: CalcPercents reads it block by block
        AnalysedFile file;
    };
    struct Counted {  // read whole and counted
        OpenedFile opened;
        SmallCounts counts;
        std::optional<std::vector<std::uint8_t>> bytes;  // kept when asked for
    };
    struct Failed {  // what CalcPercents throws, and the file as noted, when it got that far
        std::exception_ptr error;
        std::optional<OpenedFile> opened;
    };

    std::string path;
    std::variant<Later, NoFile, Large, Counted, Failed> now;

    // What CalcPercents does first for a file with nothing left to read: hand on what was
    // opened, throw what the count threw, report the read. Null for a path that names no file.
    Counted* TakeWhole(const ReadProgress& progress, OpenedFile* opened, const ByteTap& tap) {
        if (auto* failed = std::get_if<Failed>(&now)) {
            if (opened != nullptr && failed->opened) *opened = *failed->opened;
            std::rethrow_exception(failed->error);
        }
        auto* counted = std::get_if<Counted>(&now);
        if (counted == nullptr) return nullptr;
        if (opened != nullptr) *opened = counted->opened;
        if (tap) {
            if (!counted->bytes) throw std::logic_error("CountedAhead: the bytes were not kept");
            tap(0, *counted->bytes);
        }
        const std::uint64_t length = counted->counts.exact.size;
        if (progress) progress(length, length);
        return counted;
    }
};

CountedAhead::CountedAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}
CountedAhead::CountedAhead(CountedAhead&&) noexcept = default;
CountedAhead& CountedAhead::operator=(CountedAhead&&) noexcept = default;
CountedAhead::~CountedAhead() = default;

const std::string& CountedAhead::Path() const { return state_->path; }

bool CountedAhead::Pending() const { return std::holds_alternative<State::Later>(state_->now); }

bool CountedAhead::Whole() const {
    return !std::holds_alternative<State::Later>(state_->now) &&
           !std::holds_alternative<State::Large>(state_->now);
}

std::size_t CountedAhead::MemoryBytes() const {
    const FileCounts* counts = Counts();
    std::size_t bytes = sizeof(State) + (counts != nullptr ? counts->MemoryBytes() : 0);
    const auto* counted = std::get_if<State::Counted>(&state_->now);
    if (counted != nullptr && counted->bytes) bytes += counted->bytes->capacity();
    return bytes;
}

const FileCounts* CountedAhead::Counts() const {
    const auto* counted = std::get_if<State::Counted>(&state_->now);
    return counted != nullptr ? &counted->counts.exact : nullptr;
}

CountedAhead CountedAhead::Later(const std::string& path) {
    auto state = std::make_unique<State>();
    state->path = path;
    return CountedAhead(std::move(state));
}

CountedAhead CountedAhead::Count(const std::string& path, bool keepBytes) {
    auto state = std::make_unique<State>();
    state->path = path;
    std::optional<OpenedFile> noted;
    try {
        // Every step up to the first change of the tables, in this order: open, note what was
        // opened, take the shares (a file under 3 bytes fails here), read.
        std::optional<AnalysedFile> file = AnalysedFile::Open(path);
        if (!file) {
            state->now = State::NoFile{};
        } else if (file->Length() > kSmallFile) {
            state->now = State::Large{std::move(*file)};  // noted when it is read
        } else {
            noted = file->Note();
            SharesFor(*file);
            std::optional<std::vector<std::uint8_t>> bytes;
            if (keepBytes) bytes.emplace();
            SmallCounts counts = CountSmall(*file, bytes ? &*bytes : nullptr);
            state->now = State::Counted{*noted, std::move(counts), std::move(bytes)};
        }
    } catch (...) {
        state->now = State::Failed{std::current_exception(), noted};
    }
    return CountedAhead(std::move(state));
}

namespace {

// A large file: read block by block into the triple counters, then added from them.
void AddLargeFile(PercentTables& tables, AnalysedFile& file, const Shares& share,
                  const ReadProgress& progress, FileCounts* counts, const std::stop_token& stop,
                  const ByteTap& tap) {
    const BorrowedSpace space;
    const std::array<std::uint8_t, 2> firstBytes =
        CountLargeFile(file, *space, progress, stop, tap);
    ApplyLargeCounts(tables, *space, firstBytes, file.Length(), share, counts);
}

}  // namespace

void CalcPercents(PercentTables& tables, CountedAhead&& ahead, const ReadProgress& progress,
                  FileCounts* counts, OpenedFile* opened, const std::stop_token& stop,
                  const ByteTap& tap) {
    if (stop.stop_requested()) throw AnalysisStopped();
    const std::unique_ptr<CountedAhead::State> state = std::move(ahead.state_);
    if (std::holds_alternative<CountedAhead::State::Later>(state->now)) {
        CalcPercents(tables, CountedAhead::Count(state->path, static_cast<bool>(tap)), progress,
                     counts, opened, stop, tap);
        return;
    }
    if (auto* large = std::get_if<CountedAhead::State::Large>(&state->now)) {
        AnalysedFile& file = large->file;
        if (opened != nullptr) *opened = file.Note();
        AddLargeFile(tables, file, SharesFor(file), progress, counts, stop, tap);
        return;
    }
    CountedAhead::State::Counted* counted = state->TakeWhole(progress, opened, tap);
    if (counted == nullptr) return;
    ApplySmallCounts(tables, counted->counts, SharesFor(counted->counts.exact.size));
    if (counts != nullptr) *counts = std::move(counted->counts.exact);
}

FileCounts CountsOf(CountedAhead&& ahead, const ReadProgress& progress, OpenedFile* opened,
                    const ByteTap& tap) {
    if (!ahead.Whole()) throw std::logic_error("CountsOf: the file is still to be read");
    const std::unique_ptr<CountedAhead::State> state = std::move(ahead.state_);
    CountedAhead::State::Counted* counted = state->TakeWhole(progress, opened, tap);
    if (counted == nullptr) return {};
    return std::move(counted->counts.exact);
}

FileCounts CountOnly(const std::string& path, const ReadProgress& progress, OpenedFile* opened,
                     const std::stop_token& stop, CountThreads threads) {
    if (stop.stop_requested()) throw AnalysisStopped();
    CountedAhead ahead = CountedAhead::Count(path);
    if (ahead.Whole()) return CountsOf(std::move(ahead), progress, opened);
    AnalysedFile& file = std::get<CountedAhead::State::Large>(ahead.state_->now).file;
    if (opened != nullptr) *opened = file.Note();
    const BorrowedSpace space;
    const std::array<std::uint8_t, 2> firstBytes =
        CountLargeFile(file, *space, progress, stop, {}, kCountBlock, threads);
    return TakeLargeCounts(*space, firstBytes, file.Length(), threads);
}

}  // namespace bytedist
