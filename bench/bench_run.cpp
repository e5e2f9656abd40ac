// Whole analysis runs, as the windows and the headless command make them.
//  1. Many small files against one large one: a run over 1,000 files of 4 KiB against a run over
//     one file of 4 MiB (the per-file cost must follow what the file brings).
//  2. A run over one large file against the same run done literally (literal analysis and
//     bar-by-bar drawing).
//   bench_run [MiB]   (size of the large file of part 2; default 256)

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
    auto tables = std::make_unique<PercentTables>();
    TBitmap picture;
    auto run = [&](const std::vector<std::string>& paths) {
        RunAnalysis(*tables, picture, RunRequest{969, 449, 100, paths});
    };

    // 1. Many small files.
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
    run(one);  // first run pays for clearing the fresh tables
    const double tMany = bench::BestOf(3, [&] { run(many); });
    const double tOne = bench::BestOf(3, [&] { run(one); });
    std::printf("%-40s %10.1f ms\n", "run over 1000 files of 4 KiB", tMany * 1e3);
    std::printf("%-40s %10.1f ms\n", "run over 1 file of 4 MiB", tOne * 1e3);
    std::printf("%-40s %10.2fx (target <= 5x)\n", "ratio", tMany / tOne);

    // 2. One large file, fast against literal.
    const std::vector<std::string> large = {bench::RandomFile(mib << 20)};
    bench::Warm(large[0]);
    const double tFast = bench::BestOf(2, [&] { run(large); });
    const double tLiteral = bench::BestOf(1, [&] {
        RunAnalysisLiteral(*tables, picture, RunRequest{969, 449, 100, large});
    });
    std::printf("%-40s %10.1f ms\n", ("run over " + std::to_string(mib) + " MiB, fast").c_str(),
                tFast * 1e3);
    std::printf("%-40s %10.1f ms\n", ("run over " + std::to_string(mib) + " MiB, literal").c_str(),
                tLiteral * 1e3);
    std::printf("%-40s %10.2fx\n", "speed-up", tLiteral / tFast);
}
