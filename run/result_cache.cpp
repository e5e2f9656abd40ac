/*
 * Keeps results in a list ordered by use, with a map from path to list node, and holds the sum of
 * their sizes within a budget. Store records the state of the opened file and Find compares it
 * with a fresh stat, so a hit reads no file. Nothing here locks, so callers must take turns.
 */
#include "run/result_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace bytedist {

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::chrono::nanoseconds SinceEpoch(const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

FileState FileState::Of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// The change time counts too: a program can put the modification time back, but doing so moves the
// change time.
bool FileState::operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

bool ReadAfterSettled(const struct timespec& changed, const struct timespec& readBegan,
                      std::chrono::nanoseconds margin) {
    // Strict: with a margin of 2 s and a change at 10 s, a read begun at 12 s is refused.
    return SinceEpoch(changed) + margin < SinceEpoch(readBegan);
}

std::size_t ResultCache::DefaultBudget() {
    constexpr std::size_t kMost = std::size_t{2} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell; a budget of 0 then makes Store keep nothing.
    if (pages <= 0 || pageSize <= 0) return 0;
    const auto machine = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return static_cast<std::size_t>(std::min<std::uint64_t>(machine / 4, kMost));
}

std::shared_ptr<const FileCounts> ResultCache::Find(const std::string& path) {
    const auto found = entries_.find(path);
    if (found == entries_.end()) return nullptr;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !(FileState::Of(status) == found->second->state)) {
        Erase(found->second);
        return nullptr;
    }
    // Splicing moves the node without invalidating iterators, so the one in the map stays right.
    order_.splice(order_.begin(), order_, found->second);
    ++hits_;
    return order_.front().counts;
}

void ResultCache::Store(const std::string& path, const OpenedFile& opened,
                        std::shared_ptr<const FileCounts> counts) {
    if (const auto found = entries_.find(path); found != entries_.end()) Erase(found->second);
    if (!counts || !ReadAfterSettled(opened.status.st_ctim, opened.readBegan, margin_)) return;
    const std::size_t bytes = counts->MemoryBytes() + sizeof(Entry) + path.size();
    // Checked before evicting, so that an oversized result does not empty the cache in vain.
    if (bytes > budget_) return;
    while (memory_ + bytes > budget_ && !order_.empty()) Erase(std::prev(order_.end()));
    order_.push_front(Entry{path, FileState::Of(opened.status), std::move(counts), bytes});
    entries_[path] = order_.begin();
    memory_ += bytes;
}

void ResultCache::Clear() {
    entries_.clear();
    order_.clear();
    memory_ = 0;
}

void ResultCache::Erase(Order::iterator entry) {
    memory_ -= entry->bytes;
    // The key lives in the list node, so the node must go last.
    entries_.erase(entry->path);
    order_.erase(entry);
}

}  // namespace bytedist
