// The path of large files against the plain loop, with fuzzed blocks of 2 bytes and more so that
// small inputs cross many of them: the triples counted block by block, and the pairs and bytes
// that follow from them, equal the literal counts; a tap in file order sees every byte once.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "stats/analysed_file.h"
#include "stats/apply_counts.h"
#include "stats/counts.h"
#include "stats/large_counting.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bytedist;
    using namespace bytedist::fuzz;
    FuzzedDataProvider in(data, size);
    const auto block = in.ConsumeIntegralInRange<std::size_t>(2, 5000);
    // Runs of one value make the counters wrap; a byte's run is its length code squared.
    const bool runs = in.ConsumeBool();
    std::vector<std::uint8_t> bytes;
    if (runs) {
        while (in.remaining_bytes() > 0 && bytes.size() < (std::size_t{1} << 16)) {
            const auto value = in.ConsumeIntegral<std::uint8_t>();
            const auto code = in.ConsumeIntegralInRange<std::size_t>(1, 255);
            bytes.insert(bytes.end(), code * code, value);
        }
    } else {
        bytes = in.ConsumeRemainingBytes<std::uint8_t>();
    }
    if (bytes.size() < 3) return 0;

    static MemoryFile memory;
    std::optional<AnalysedFile> file = AnalysedFile::Open(memory.Hold(bytes));
    Check(file.has_value(), "the file in memory opens");
    std::vector<std::uint8_t> tapped;
    const ByteTap tap{[&](std::uint64_t offset, std::span<const std::uint8_t> piece) {
                          Check(offset == tapped.size(), "the tap sees the pieces in order");
                          tapped.insert(tapped.end(), piece.begin(), piece.end());
                      },
                      true};
    FileCounts counts;
    {
        const BorrowedSpace space;
        const auto first = CountLargeFile(*file, *space, {}, {}, tap, block, CountThreads::kOne);
        Check(first[0] == bytes[0] && first[1] == bytes[1], "the first two bytes");
        counts = TakeLargeCounts(*space, first, file->Length(), CountThreads::kOne);
    }
    Check(tapped == bytes, "the tap sees every byte once");
    const LiteralCounts literal = CountByHand(bytes);
    Check(counts.size == bytes.size(), "the length counted");
    for (const Table table : kAllTables) {
        std::map<std::uint32_t, std::uint64_t> entries;
        counts.Of(table).ForEach([&](std::uint32_t i, std::uint64_t k) { entries[i] = k; });
        Check(entries == literal.tables[static_cast<std::size_t>(table)],
              "the large path counts the literal entries");
    }
    return 0;
}
