/*
 * Turns the wraps listed while counting into compact sums and, when these name many triples, into
 * 16-bit carries. Wraps move one way, from the single and bulk lists to the ascending sums, then
 * to the carry counters and the list of their own wraps. ListWraps scales what each list still
 * holds back to counts.
 */
#include "stats/wrapping_counters.h"

#include <algorithm>

#include "stats/tables.h"

namespace bytedist {

WrappingCounters::WrappingCounters(Limits limits)
    : limits_(limits), counts_(kTripleEntries), carries_(kTripleEntries, Pages::kSmall) {}

void WrappingCounters::SumIfLong() {
    if (wrapped_.size() + bulk_.size() < limits_.sumFrom) return;
    // The single wraps join the runs' wraps, and all of them are merged into the sums by index.
    for (const std::uint32_t key : wrapped_) bulk_.emplace_back(key, 1);
    wrapped_.clear();
    // Sorting brings equal keys together, so one pass can merge them with summed_, which is
    // already ascending. Entries (5,1) and (5,3) with an earlier sum (5,2) become (5,6).
    std::ranges::sort(bulk_, {}, &std::pair<std::uint32_t, std::uint64_t>::first);
    merged_.clear();
    auto earlier = summed_.begin();
    for (std::size_t i = 0; i < bulk_.size();) {
        const std::uint32_t key = bulk_[i].first;
        std::uint64_t n = 0;
        for (; i < bulk_.size() && bulk_[i].first == key; ++i) n += bulk_[i].second;
        for (; earlier != summed_.end() && earlier->first < key; ++earlier)
            merged_.push_back(*earlier);
        if (earlier != summed_.end() && earlier->first == key) n += (earlier++)->second;
        merged_.emplace_back(key, n);
    }
    merged_.insert(merged_.end(), earlier, summed_.end());
    bulk_.clear();
    summed_.swap(merged_);
    if (summed_.size() < limits_.foldFrom) return;
    carriesUsed_ = true;
    for (const auto& [key, n] : summed_) {
        // A carry of 65,535 plus 2 wraps gives 65,537: the counter keeps 1 and the key is listed
        // once, for 65,536 wraps or 2^24 counts.
        std::uint64_t sum = carries_[key] + n;
        carries_[key] = static_cast<std::uint16_t>(sum);
        for (sum >>= 16; sum > 0; --sum) carried_.push_back(key);
    }
    summed_.clear();
}

// One key can occur in several lists, so its entries have to be added together, not taken as the
// whole count.
void WrappingCounters::ListWraps(std::vector<std::pair<std::uint32_t, std::uint64_t>>& into) const {
    for (const std::uint32_t key : wrapped_) into.emplace_back(key, kWrap);
    for (const auto& [key, n] : bulk_) into.emplace_back(key, n * kWrap);
    for (const auto& [key, n] : summed_) into.emplace_back(key, n * kWrap);
    for (const std::uint32_t key : carried_) into.emplace_back(key, kCarryWrap);
}

void WrappingCounters::Forget() noexcept {
    wrapped_.clear();
    bulk_.clear();
    summed_.clear();
    carried_.clear();
    carriesUsed_ = false;
}

void WrappingCounters::Clear() noexcept {
    std::fill_n(counts_.data(), counts_.size(), std::uint8_t{0});
    // The flag must be read before Forget resets it, or used carries would keep their old values.
    if (carriesUsed_) carries_.Discard();
    Forget();
}

}  // namespace bytedist
