/*
 * Fills the percentage tables for one file in two ways. CalcPercents has the file counted first
 * and passes the counts to another overload; CalcPercentsLiteral reads it in blocks and makes one
 * float addition per position and table, in file order.
 */
#include "stats/analysis.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bytedist {

namespace {

// The literal loop reads 16 MiB at a time.
constexpr std::size_t kReadBlock = std::size_t{16} << 20;

}  // namespace

void CalcPercents(PercentTables& tables, const std::string& path, const ReadProgress& progress,
                  FileCounts* counts, OpenedFile* opened, const std::stop_token& stop) {
    // Count is given no stop token, so a stop already asked for is answered before it is called.
    if (stop.stop_requested()) throw AnalysisStopped();
    CalcPercents(tables, CountedAhead::Count(path), progress, counts, opened, stop);
}

void CalcPercentsLiteral(PercentTables& tables, const std::string& path) {
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return;
    const std::uint64_t length = file->Length();
    const Shares share = SharesFor(*file);
    // The loop does not note which entries it changes, so all are marked.
    tables.PairTouched().MarkAll();
    tables.TripleTouched().MarkAll();
    ByteTable bytePercent = tables.BytePercent();
    PairTable pairPercent = tables.PairPercent();
    TripleTable triplePercent = tables.TriplePercent();

    std::vector<std::uint8_t> buffer(kReadBlock);
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::uint32_t w2 = 0;
    std::uint64_t position = 0;
    while (position < length) {
        const std::size_t block =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, length - position));
        file->ReadExactly(std::span(buffer.data(), block));
        for (std::size_t j = 0; j < block; ++j, ++position) {
            // The window outlives the block, so pairs and triples across a block's edge count too.
            // Bytes 1, 2, 3 give triple index 66051 and pair index 515.
            w2 = w1;
            w1 = w0;
            w0 = buffer[j];
            if (position >= 2) triplePercent[w2 << 16 | w1 << 8 | w0] += share.s3;
            if (position >= 1) pairPercent[w1 << 8 | w0] += share.s2;
            bytePercent[w0] += share.s1;
        }
    }
}

}  // namespace bytedist
