// Whole analysis runs, as the windows and the headless command make them.
//  1. Many small files against one large one: a run over 1,000 files of 4 KiB against a run over
//     one file of 4 MiB (the per-file cost must follow what the file brings).
//  2. The headless command over one large file (bytedist --output FILE.bmp FILE, end to end in
//     a process of its own), against the plain approach (the whole file read, its triples counted
//     straight into private 32-bit tables by two threads, the tables added; triples only) and
//     against the literal run (literal analysis and bar-by-bar drawing), each in a process of its
//     own, on random bytes and on executables: wall and CPU time, peak memory, and how many times
//     the command is faster. The CPU times are the steadier on a shared machine.
//   bench_run [MiB]   (size of the large files of part 2; default 256; 0 runs part 1 alone)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "run/analysis_run.h"

int main(int argc, char** argv) {
    using namespace bytedist;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;

    // 1. Many small files, in a child process: the parent stays small for the children of part 2.
    const bench::fs::path small = bench::WorkDir() / "small-files";
    bench::fs::create_directories(small);
    std::vector<std::string> many;
    {
        std::mt19937_64 rng(9);
        for (int i = 0; i < 1000; ++i) {
            const std::string p = (small / ("f" + std::to_string(i))).string();
            if (!bench::fs::exists(p)) {
                std::string bytes(4096, '\0');
                for (char& c : bytes) c = static_cast<char>(rng());
                std::ofstream(p, std::ios::binary) << bytes;
            }
            many.push_back(p);
        }
    }
    const std::vector<std::string> one = {bench::RandomFile(std::uint64_t{4} << 20)};
    for (const std::string& p : many) bench::Warm(p);
    bench::Warm(one[0]);
    bench::InChild(1, [&] {
        auto tables = std::make_unique<PercentTables>();
        TBitmap picture;
        auto run = [&](const std::vector<std::string>& paths) {
            RunAnalysis(*tables, picture, RunRequest{969, 449, 100, paths});
        };
        run(one);  // the first run pays for clearing the fresh tables
        const double tMany = bench::BestOf(7, [&] { run(many); });
        const double tOne = bench::BestOf(7, [&] { run(one); });
        std::printf("%-40s %10.1f ms\n", "run over 1000 files of 4 KiB", tMany * 1e3);
        std::printf("%-40s %10.1f ms\n", "run over 1 file of 4 MiB", tOne * 1e3);
        std::printf("%-40s %10.2fx (target <= 2.7x)\n", "ratio", tMany / tOne);
        std::fflush(stdout);
    });

    // 2. One large file, end to end.
    if (mib == 0) return 0;
    const std::string bmp = (bench::WorkDir() / "run.bmp").string();
    std::printf("\n%-13s %-10s %9s %9s %9s %8s %10s\n", "file", "run", "wall ms", "cpu ms",
                "peak MiB", "wall x", "cpu x");
    for (const auto& [name, path] : {std::pair{"random bytes", bench::RandomFile(mib << 20)},
                                     std::pair{"executables", bench::ExecutablesFile(mib << 20)}}) {
        bench::Warm(path);
        // Best of five: on a shared machine one run in three can lose a core for a while.
        constexpr int kTimes = 5;
        const bench::Measured command =
            bench::Program({BYTEDIST_EXE, "--output", bmp, path}, kTimes);
        bench::Measured plain;
        for (int i = 0; i < kTimes; ++i) {  // each in a fresh process, as the command runs
            const bench::Measured m = bench::InChild(1, [&, path = path] {
                if (bench::PlainTriples(path) == 0) std::exit(1);
            });
            plain.seconds = std::min(plain.seconds, m.seconds);
            plain.cpuSeconds = std::min(plain.cpuSeconds, m.cpuSeconds);
            plain.peakKiB = std::max(plain.peakKiB, m.peakKiB);
        }
        const bench::Measured literal = bench::InChild(1, [&, path = path] {
            auto tables = std::make_unique<PercentTables>();
            TBitmap picture;
            const std::vector<std::string> paths = {path};
            RunAnalysisLiteral(*tables, picture, RunRequest{969, 449, 100, paths});
        });
        const auto row = [&, name = name](const char* run, const bench::Measured& m) {
            std::printf("%-13s %-10s %9.1f %9.1f %9.1f %7.2fx %9.2fx\n", name, run, m.seconds * 1e3,
                        m.cpuSeconds * 1e3, static_cast<double>(m.peakKiB) / 1024.0,
                        m.seconds / command.seconds, m.cpuSeconds / command.cpuSeconds);
        };
        row("bytedist", command);
        row("plain", plain);
        row("literal", literal);
    }
}
