// The entropy profile against the plain formula, with fuzzed blocks, steps and pieces: the
// profiler fed in file order, and, where the blocks do not overlap, the one fed pieces in a
// fuzzed order, give the literal rows (offsets and lengths exactly, entropies within 1e-12 bits).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "stats/entropy_profile.h"
#include "tests/fuzz/fuzz_support.h"

namespace bytedist::fuzz {
namespace {

// A block length or step: mostly short, so that a file holds many; now and then around the
// longest block whose parts are all looked up, or any at all. Long blocks cost a table of their
// parts each time, so they come seldom.
std::uint32_t Length(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 6:
            return in.ConsumeIntegralInRange<std::uint32_t>(65000, 66000);
        case 7:
            return in.ConsumeIntegralInRange<std::uint32_t>(1, UINT32_MAX);
        default:
            return in.ConsumeIntegralInRange<std::uint32_t>(1, 700);
    }
}

void CheckRows(const std::vector<ProfileRow>& got, const std::vector<ProfileRow>& want,
               const char* what) {
    Check(got.size() == want.size(), what);
    for (std::size_t i = 0; i < got.size(); ++i) {
        Check(got[i].offset == want[i].offset && got[i].length == want[i].length, what);
        Check(std::abs(got[i].entropyBits - want[i].entropyBits) <= 1e-12, what);
        Check(got[i].entropyBits >= 0 && got[i].entropyBits <= 8, "an entropy from 0 to 8 bits");
    }
}

}  // namespace
}  // namespace bytedist::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bytedist;
    using namespace bytedist::fuzz;
    FuzzedDataProvider in(data, size);
    ProfileBlocks blocks;
    blocks.block = Length(in);
    blocks.step = in.ConsumeBool() ? blocks.block : Length(in);
    const auto piece = in.ConsumeIntegralInRange<std::size_t>(1, 2000);
    const auto order = in.ConsumeIntegral<std::uint64_t>();
    const std::vector<std::uint8_t> bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    const std::span<const std::uint8_t> all(bytes);
    const std::vector<ProfileRow> want = EntropyProfileLiteral(all, blocks);

    const auto collect = [](std::vector<ProfileRow>& rows) {
        return [&rows](std::span<const ProfileRow> batch) {
            Check(!batch.empty() && batch.size() <= EntropyProfiler::kBatch, "a batch's size");
            rows.insert(rows.end(), batch.begin(), batch.end());
        };
    };
    std::vector<ProfileRow> streamed;
    EntropyProfiler profiler(blocks, collect(streamed));
    for (std::size_t at = 0; at < all.size(); at += piece)
        profiler.Add(all.subspan(at, std::min(piece, all.size() - at)));
    profiler.Finish();
    CheckRows(streamed, want, "the profiler fed in order gives the literal rows");

    if (UnorderedProfiler::Takes(blocks)) {
        std::vector<std::size_t> offsets;
        for (std::size_t at = 0; at < all.size(); at += piece) offsets.push_back(at);
        std::shuffle(offsets.begin(), offsets.end(), std::mt19937_64(order));
        std::vector<ProfileRow> unordered;
        UnorderedProfiler pieces(blocks, collect(unordered));
        for (const std::size_t at : offsets)
            pieces.Add(at, all.subspan(at, std::min(piece, all.size() - at)));
        pieces.Finish();
        CheckRows(unordered, want, "the profiler fed pieces in any order gives the literal rows");
    }
    return 0;
}
