// Drawing cost: DrawDiagram (one bar per pixel column) against DrawDiagramLiteral (one bar per
// entry) on tables where every entry is non-zero, a 969 x 449 picture at scale 100. Prints the
// usual Google Benchmark table and then the ratio literal / fast.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "diagram/canvas.h"
#include "diagram/diagram.h"
#include "stats/tables.h"

namespace {

using namespace bytedist;

constexpr int kWidth = 969;
constexpr int kHeight = 449;
constexpr int kScale = 100;

// Every entry a positive share made from a random byte, about what a file of random bytes gives:
// (1 + byte) / 128 times the mean share of its table.
PercentTables& Tables() {
    static const std::unique_ptr<PercentTables> tables = [] {
        auto t = std::make_unique<PercentTables>();
        std::mt19937 rng(42);
        auto fill = [&](std::span<float> table) {
            const float mean = 100.0f / static_cast<float>(table.size());
            for (std::size_t i = 0; i < table.size(); i += 4) {
                const std::uint32_t bytes = rng();
                for (std::size_t k = 0; k < 4; ++k) {
                    table[i + k] = mean * static_cast<float>(1 + (bytes >> (8 * k) & 0xFF)) / 128;
                }
            }
        };
        fill(t->BytePercent());
        fill(t->PairPercent());
        fill(t->TriplePercent());
        t->PairTouched().MarkAll();
        t->TripleTouched().MarkAll();
        return t;
    }();
    return *tables;
}

void BM_DrawFast(benchmark::State& state) {
    const PercentTables& tables = Tables();
    TBitmap picture;
    picture.SetSize(kWidth, kHeight);
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): Google Benchmark's loop, unread
    for (auto _ : state) {
        DrawDiagram(tables, picture, kScale);
        benchmark::DoNotOptimize(picture.Pixels());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(sizeof(float) * kTripleEntries));
}

void BM_DrawLiteral(benchmark::State& state) {
    const PercentTables& tables = Tables();
    TBitmap picture;
    picture.SetSize(kWidth, kHeight);
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): Google Benchmark's loop, unread
    for (auto _ : state) {
        DrawDiagramLiteral(tables.BytePercent(), tables.PairPercent(), tables.TriplePercent(),
                           picture, kScale);
        benchmark::DoNotOptimize(picture.Pixels());
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(sizeof(float) * kTripleEntries));
}

BENCHMARK(BM_DrawFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawLiteral)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of each run for the ratio printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Tables();  // filled before any timing
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto fast = reporter.seconds.find("BM_DrawFast");
    const auto literal = reporter.seconds.find("BM_DrawLiteral");
    if (fast != reporter.seconds.end() && literal != reporter.seconds.end()) {
        std::printf("literal / fast: %.1fx\n", literal->second / fast->second);
    }
    benchmark::Shutdown();
}
