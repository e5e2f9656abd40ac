// Analysis throughput: the analysis against the plain approach (the whole file read, its triples
// counted straight into private 32-bit tables by two threads, the tables added; triples only) and
// against the literal loop (one float addition per table per byte), on the same files in the same
// run. Each contender runs in a child process of its own, which gives its peak memory; the
// analysis and the plain approach take the best of three calls in that process. Ratios are what
// to compare across machines; the CPU times are the steadier on a shared one.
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
    std::printf("%-13s %-10s %9s %9s %9s %9s %8s %10s\n", "file", "contender", "MB/s", "wall ms",
                "cpu ms", "peak MiB", "wall x", "cpu x");
    for (const auto& [name, path] : files) {
        bench::Warm(path);
        const double mb = static_cast<double>(bench::fs::file_size(path)) / 1e6;
        const bench::Measured fast = bench::InChild(3, [&, path = path] {
            // Made in the child by its first call; the later calls find the tables and the
            // analysis's working space made, as the later files of a folder do.
            static auto tables = std::make_unique<PercentTables>();
            ClearTables(*tables);
            CalcPercents(*tables, path);
        });
        const bench::Measured plain = bench::InChild(3, [&, path = path] {
            if (bench::PlainTriples(path) == 0) std::exit(1);
        });
        const bench::Measured literal = bench::InChild(1, [&, path = path] {
            auto tables = std::make_unique<PercentTables>();
            ClearTables(*tables);
            CalcPercentsLiteral(*tables, path);
        });
        // Each row's ratios: how many times the analysis is faster than that contender.
        const auto row = [&, name = name](const char* contender, const bench::Measured& m) {
            std::printf("%-13s %-10s %9.1f %9.1f %9.1f %9.1f %7.2fx %9.2fx\n", name, contender,
                        mb / m.seconds, m.seconds * 1e3, m.cpuSeconds * 1e3,
                        static_cast<double>(m.peakKiB) / 1024.0, m.seconds / fast.seconds,
                        m.cpuSeconds / fast.cpuSeconds);
        };
        row("analysis", fast);
        row("plain", plain);
        row("literal", literal);
    }
}
