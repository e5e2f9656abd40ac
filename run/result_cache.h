#pragma once
// Results of files already analysed, so that a run over files that have not changed since (a
// resize, a new scale) draws them without reading them again. Each result is the file's exact
// counts, from which the tables the analysis would leave follow exactly (LoadShares).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "stats/analysis.h"
#include "stats/counts.h"
#include "stats/tables.h"

namespace bytedist {

// What a file is and how it stands: any change of its content, of its attributes or of what the
// name leads to changes one of these.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileState Of(const struct stat& status);
    bool operator==(const FileState& other) const;
};

// Whether what was read can stand for the file for as long as its state stays the same. File
// times move in coarse ticks (the kernel's clock tick, two seconds on FAT), so a change made in
// the same tick as the read, before or after it, may leave the state as it was; only a state
// whose change time lies more than `margin` before the read began proves that the bytes read
// are the bytes the state describes.
bool ReadAfterSettled(const struct timespec& changed, const struct timespec& readBegan,
                      std::chrono::nanoseconds margin);

class ResultCache {
public:
    // The coarsest tick of the file systems in common use.
    static constexpr std::chrono::nanoseconds kDefaultMargin = std::chrono::seconds(2);

    // A quarter of the machine's memory, at most 2 GiB.
    static std::size_t DefaultBudget();

    explicit ResultCache(std::size_t budget = DefaultBudget(),
                         std::chrono::nanoseconds margin = kDefaultMargin)
        : budget_(budget), margin_(margin) {}
    // The index points into the order list: copies would point into the original's.
    ResultCache(const ResultCache&) = delete;
    ResultCache& operator=(const ResultCache&) = delete;

    // The result kept for path when the file it names is an ordinary file in the state it was
    // read in; null otherwise (a changed entry is dropped). Looks at the file's status only.
    std::shared_ptr<const FileCounts> Find(const std::string& path);

    // Whether a result is kept for path, whatever the file's state now; Find decides whether it
    // still stands for the file.
    bool Holds(const std::string& path) const { return entries_.contains(path); }

    // Keeps the counts read from path, when the read proves them (ReadAfterSettled) and they fit
    // the budget; the least recently used results make room. Replaces what path had.
    void Store(const std::string& path, const OpenedFile& opened,
               std::shared_ptr<const FileCounts> counts);

    void Clear();

    std::size_t Budget() const { return budget_; }
    std::size_t MemoryBytes() const { return memory_; }
    std::size_t Entries() const { return entries_.size(); }
    std::uint64_t Hits() const { return hits_; }

private:
    struct Entry {
        std::string path;
        FileState state;
        std::shared_ptr<const FileCounts> counts;
        std::size_t bytes = 0;
    };
    using Order = std::list<Entry>;  // most recently used first

    void Erase(Order::iterator entry);

    std::size_t budget_;
    std::chrono::nanoseconds margin_;
    std::size_t memory_ = 0;
    std::uint64_t hits_ = 0;
    Order order_;
    std::unordered_map<std::string, Order::iterator> entries_;
};

}  // namespace bytedist
