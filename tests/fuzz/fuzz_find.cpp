// The search against the byte-by-byte comparison, on fuzzed bytes and patterns: the scan over a
// whole span, and the finder fed the same bytes in fuzzed pieces (empty ones among them), give
// the literal offsets, up to the limit, in order.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "stats/find.h"
#include "tests/fuzz/fuzz_support.h"

// Takes every setting, then the pattern and the bytes to search, from one fuzzed input, and holds
// both searches to FindLiteral's offsets cut at the limit. FindIn scans the bytes in one call and
// reports offsets raised by a base, while PatternFinder gets them piece by piece and passes
// offsets counted from 0 to a callback. A failed Check aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bytedist;
    using namespace bytedist::fuzz;
    FuzzedDataProvider in(data, size);
    const auto length = in.ConsumeIntegralInRange<std::size_t>(1, kMaxPatternBytes);
    const bool fromData = in.ConsumeBool();
    const auto at = in.ConsumeIntegral<std::uint16_t>();
    // Few values make matches common: 0 makes every byte one value.
    const auto mask = in.ConsumeIntegral<std::uint8_t>();
    const std::uint64_t limit = in.ConsumeBool() ? std::numeric_limits<std::uint64_t>::max()
                                                 : in.ConsumeIntegralInRange<std::uint64_t>(1, 40);
    const std::uint64_t base = in.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t{1} << 40);
    std::vector<std::size_t> pieces(in.ConsumeIntegralInRange<std::size_t>(1, 12));
    for (std::size_t& piece : pieces) piece = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    // If every piece were empty, the feeding loop below would never advance. Input that runs out
    // early leads here too, since the remaining draws then give 0.
    if (std::all_of(pieces.begin(), pieces.end(), [](std::size_t p) { return p == 0; }))
        pieces.push_back(1);
    std::vector<std::uint8_t> pattern = in.ConsumeBytes<std::uint8_t>(fromData ? 0 : length);
    std::vector<std::uint8_t> bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    for (std::uint8_t& b : bytes) b &= mask;
    if (fromData && bytes.size() >= length) {
        // The start leaves room for the whole pattern: with 10 bytes and a length of 4, at % 7 is
        // at most 6, and 6 + 4 ends exactly at the end.
        const std::size_t from = at % (bytes.size() - length + 1);
        pattern.assign(bytes.begin() + static_cast<long>(from),
                       bytes.begin() + static_cast<long>(from + length));
    }
    // Without the same mask, a pattern with bytes of its own could hold bits that the searched
    // bytes cannot have.
    for (std::uint8_t& b : pattern) b &= mask;
    if (pattern.empty()) return 0;

    const std::vector<std::uint64_t> literal = FindLiteral(bytes, pattern);
    const std::size_t kept =
        static_cast<std::size_t>(std::min<std::uint64_t>(literal.size(), limit));
    std::vector<std::uint64_t> want(literal.begin(), literal.begin() + static_cast<long>(kept));

    std::vector<std::uint64_t> scanned;
    FindIn(bytes, pattern, base, limit, scanned);
    Check(scanned.size() == want.size(), "FindIn finds as many as the literal search");
    for (std::size_t i = 0; i < want.size(); ++i)
        Check(scanned[i] == base + want[i], "FindIn finds the literal offsets");

    std::vector<std::uint64_t> fed;
    PatternFinder finder(pattern, limit, [&](std::span<const std::uint64_t> batch) {
        Check(!batch.empty(), "the finder hands out no empty batch");
        fed.insert(fed.end(), batch.begin(), batch.end());
    });
    const std::span<const std::uint8_t> all(bytes);
    // k moves on after an empty piece too, so the sizes repeat in turn. Feeding goes on past the
    // limit, which also shows that later pieces add no offsets.
    for (std::size_t done = 0, k = 0; done < all.size(); ++k) {
        const std::size_t piece = std::min(pieces[k % pieces.size()], all.size() - done);
        finder.Add(all.subspan(done, piece));
        done += piece;
    }
    Check(fed == want, "the finder fed in pieces finds the literal offsets");
    Check(finder.Found() == want.size(), "the finder counts what it found");
    Check(finder.Done() == (literal.size() >= limit), "the finder is done at the limit");
    return 0;
}
