#include "stats/wrapping_counters.h"

#include <algorithm>

#include "stats/tables.h"

namespace bytedist {

WrappingCounters::WrappingCounters(Limits limits)
    : limits_(limits), counts_(kTripleEntries), carries_(kTripleEntries, Pages::kSmall) {}

void WrappingCounters::SumIfLong() {
    if (wrapped_.size() < limits_.sumFrom) return;
    std::ranges::sort(wrapped_);
    merged_.clear();
    auto earlier = summed_.begin();
    for (std::size_t i = 0; i < wrapped_.size();) {
        const std::uint32_t key = wrapped_[i];
        std::uint64_t n = 0;
        for (; i < wrapped_.size() && wrapped_[i] == key; ++i) ++n;
        for (; earlier != summed_.end() && earlier->first < key; ++earlier)
            merged_.push_back(*earlier);
        if (earlier != summed_.end() && earlier->first == key) n += (earlier++)->second;
        merged_.emplace_back(key, n);
    }
    merged_.insert(merged_.end(), earlier, summed_.end());
    summed_.swap(merged_);
    wrapped_.clear();
    if (summed_.size() < limits_.foldFrom) return;
    carriesUsed_ = true;
    for (const auto& [key, n] : summed_) {
        std::uint64_t sum = carries_[key] + n;
        carries_[key] = static_cast<std::uint16_t>(sum);
        for (sum >>= 16; sum > 0; --sum) carried_.push_back(key);
    }
    summed_.clear();
}

void WrappingCounters::ListWraps(std::vector<std::pair<std::uint32_t, std::uint64_t>>& into) const {
    for (const std::uint32_t key : wrapped_) into.emplace_back(key, kWrap);
    for (const auto& [key, n] : summed_) into.emplace_back(key, n * kWrap);
    for (const std::uint32_t key : carried_) into.emplace_back(key, kCarryWrap);
}

void WrappingCounters::Forget() noexcept {
    wrapped_.clear();
    summed_.clear();
    carried_.clear();
    carriesUsed_ = false;
}

void WrappingCounters::Clear() noexcept {
    std::fill_n(counts_.data(), counts_.size(), std::uint8_t{0});
    if (carriesUsed_) carries_.Discard();
    Forget();
}

}  // namespace bytedist
