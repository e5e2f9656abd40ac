// Analysis throughput: the counting analysis against the literal loop (one float addition per
// table per byte), on the same files in the same run. Prints a table; ratios are what to compare
// across machines.
//   bench_analysis [MiB]   (default 256)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_common.h"
#include "stats/analysis.h"
#include "stats/tables.h"

int main(int argc, char** argv) {
    using namespace bytedist;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::uint64_t bytes = mib << 20;
    const std::pair<const char*, std::string> files[] = {
        {"random bytes", bench::RandomFile(bytes)}, {"executables", bench::ExecutablesFile(bytes)}};
    auto tables = std::make_unique<PercentTables>();
    std::printf("%-14s %10s %12s %12s %8s\n", "file", "MiB", "fast MB/s", "literal MB/s", "ratio");
    for (const auto& [name, path] : files) {
        bench::Warm(path);
        const double mb = static_cast<double>(bench::fs::file_size(path)) / 1e6;
        const double fast = bench::BestOf(3, [&] {
            ClearTables(*tables);
            CalcPercents(*tables, path);
        });
        const double literal = bench::BestOf(1, [&] {
            ClearTables(*tables);
            CalcPercentsLiteral(*tables, path);
        });
        std::printf("%-14s %10.0f %12.1f %12.1f %7.1fx\n", name, mb / 1.048576, mb / fast,
                    mb / literal, literal / fast);
    }
}
