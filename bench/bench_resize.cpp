// A resize with a large file ticked, as the window makes it: two runs, the first at the picture's
// old size and the second at its new one, both finding the file in the result cache. Against the
// first run over that file, which reads and analyses it. Measured in CPU time of the process (all
// threads), which another build on the machine disturbs less than wall time.
//   bench_resize [MiB]   (size of the random file; default 256)
// Target: the two runs of a resize together cost at most 10% of the first run.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "run/analysis_run.h"
#include "run/result_cache.h"

namespace {

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F>
double CpuOf(F&& f) {
    const double start = CpuSeconds();
    f();
    return CpuSeconds() - start;
}

// Waits until the file's change time lies beyond the cache's margin, as it does for any file
// that was not written in the last moments; a fresh file would be read again, as it must be.
void LetSettle(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(status.st_ctim.tv_sec) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    const auto settled =
        changed + bytedist::ResultCache::kDefaultMargin + std::chrono::milliseconds(100);
    std::this_thread::sleep_until(settled);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace bytedist;
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::vector<std::string> paths = {bench::RandomFile(mib << 20)};
    LetSettle(paths[0]);
    bench::Warm(paths[0]);

    auto tables = std::make_unique<PercentTables>();
    TBitmap picture;
    ResultCache cache;
    // As the window runs: with the cache and the readout's columns.
    RunObserver observer;
    std::size_t columns = 0;
    observer.columns = [&](std::size_t, DrawnFile file) { columns += file.columns[2].size(); };
    SharesDrawn shares = SharesDrawn::kAccumulated;
    const auto run = [&](int width, int height) {
        RunRequest request{width, height, 100, paths};
        request.cache = &cache;
        request.shares = shares;
        RunAnalysis(*tables, picture, request, observer);
    };

    // The first run reads the file; best of two, each with an empty cache.
    double first = 1e300;
    for (int i = 0; i < 2; ++i) {
        cache.Clear();
        first = std::min(first, CpuOf([&] { run(969, 449); }));
    }
    if (cache.Entries() != 1) {
        std::printf("the file was not kept: nothing to measure\n");
        return 1;
    }
    // The resizes: the run at the old size, then the one at the new size. Median of five.
    std::vector<double> resizes;
    resizes.reserve(5);
    const std::uint64_t hitsBefore = cache.Hits();
    for (int i = 0; i < 5; ++i) {
        resizes.push_back(CpuOf([&] {
            run(969 + 10 * i, 449);
            run(979 + 10 * i, 460);
        }));
    }
    std::sort(resizes.begin(), resizes.end());
    const double resize = resizes[resizes.size() / 2];
    std::printf("%-44s %10.1f ms CPU\n", ("first run over " + std::to_string(mib) + " MiB").c_str(),
                first * 1e3);
    std::printf("%-44s %10.1f ms CPU (median of 5; from %.1f to %.1f)\n",
                "two runs of a resize, from the cache", resize * 1e3, resizes.front() * 1e3,
                resizes.back() * 1e3);
    std::printf("%-44s %10llu of 10\n", "runs that found the file",
                static_cast<unsigned long long>(cache.Hits() - hitsBefore));
    std::printf("%-44s %10.3f (target <= 0.10)\n", "ratio", resize / first);

    // The same with exact shares drawn ("Точные доли").
    shares = SharesDrawn::kExact;
    std::vector<double> exact;
    exact.reserve(5);
    for (int i = 0; i < 5; ++i) {
        exact.push_back(CpuOf([&] {
            run(969 + 10 * i, 449);
            run(979 + 10 * i, 460);
        }));
    }
    std::sort(exact.begin(), exact.end());
    std::printf("%-44s %10.1f ms CPU (median of 5)\n", "the same with exact shares",
                exact[exact.size() / 2] * 1e3);
    std::printf("%-44s %10.3f (target <= 0.10)\n", "ratio", exact[exact.size() / 2] / first);
    return columns > 0 ? 0 : 1;
}
