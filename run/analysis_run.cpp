#include "run/analysis_run.h"

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "diagram/diagram.h"
#include "stats/share.h"

namespace bytedist {

namespace {

// What the readout needs of a drawn file: each column's entries with their counts.
DrawnFile ColumnsOf(const std::string& path, const FileCounts& counts, const ColumnPeaks& peaks) {
    DrawnFile file;
    file.name = path;
    const std::array<const std::vector<ColumnPeak>*, 3> series = {&peaks.bytes, &peaks.pairs,
                                                                  &peaks.triples};
    for (const Table table : kAllTables) {
        const auto t = static_cast<std::size_t>(table);
        const TableCounts& c = counts.Of(table);
        file.positions[t] = c.Positions();
        file.columns[t].reserve(series[t]->size());
        for (const ColumnPeak& peak : *series[t]) {
            // Entries the file does not hold (bytes of an empty column band) count 0: no bar.
            const std::uint64_t count = c.Distinct() == 0 ? 0 : c.At(peak.entry);
            file.columns[t].push_back({peak.entry, count});
        }
    }
    return file;
}

}  // namespace

void RunAnalysis(PercentTables& tables, TBitmap& picture, const RunRequest& request,
                 const RunObserver& observer) {
    BlankPicture(picture, request.width, request.height);
    if (observer.begun) observer.begun(request.paths.size());

    ClearTables(tables);
    DrawDiagram(tables, picture, request.scale);

    const bool exact = request.shares == SharesDrawn::kExact;
    const bool keepCounts = request.counts || exact || request.cache != nullptr || observer.columns;
    for (std::size_t index = 0; index < request.paths.size(); ++index) {
        const std::string& path = request.paths[index];
        if (observer.starting) observer.starting(index, path);
        ClearTables(tables);
        std::shared_ptr<const FileCounts> counts;
        if (request.cache != nullptr) counts = request.cache->Find(path);
        if (counts && exact && !observer.analysed) {
            RecordCounted(tables, *counts);  // the exact shares below fill every counted entry
        } else if (counts) {
            LoadAccumulated(tables, *counts);
        } else {
            ReadProgress reading;
            if (observer.reading) {
                reading = [&observer, index](std::uint64_t done, std::uint64_t total) {
                    observer.reading(index, done, total);
                };
            }
            std::shared_ptr<FileCounts> read;
            if (keepCounts) read = std::make_shared<FileCounts>();
            OpenedFile opened;
            CalcPercents(tables, path, reading, read.get(),
                         request.cache != nullptr ? &opened : nullptr);
            counts = read;
            // A file of 3 bytes or more was read; no size means the path named no file.
            if (request.cache != nullptr && read->size != 0) {
                counts = Compacted(std::move(counts));
                request.cache->Store(path, opened, counts);
            }
        }
        if (observer.analysed) {
            observer.analysed(index, path, tables, request.counts ? counts : nullptr);
        }
        if (exact) FillExactShares(tables, *counts);
        if (observer.columns) {
            ColumnPeaks peaks;
            DrawDiagram(tables, picture, request.scale, &peaks);
            observer.columns(index, ColumnsOf(path, *counts, peaks));
        } else {
            DrawDiagram(tables, picture, request.scale);
        }
        if (observer.drawn) observer.drawn(index);
    }
}

void RunAnalysisLiteral(PercentTables& tables, TBitmap& picture, const RunRequest& request) {
    BlankPicture(picture, request.width, request.height);
    const auto clearWhole = [&] {
        tables.PairTouched().MarkAll();
        tables.TripleTouched().MarkAll();
        ClearTables(tables);
    };
    const auto draw = [&] {
        DrawDiagramLiteral(tables.BytePercent(), tables.PairPercent(), tables.TriplePercent(),
                           picture, request.scale);
    };
    clearWhole();
    draw();
    for (const std::string& path : request.paths) {
        clearWhole();
        CalcPercentsLiteral(tables, path);
        if (request.shares == SharesDrawn::kExact) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
            clearWhole();
            FillExactShares(tables, CountLiterally(data));
        }
        draw();
    }
}

void FillExactShares(PercentTables& tables, const FileCounts& counts) {
    const auto fill = [](std::span<float> percent, const TableCounts& table) {
        const std::uint64_t positions = table.Positions();
        // Most entries share a few small counts: each of those is divided once (-1: not yet).
        constexpr std::uint64_t kRemembered = 1 << 16;
        std::vector<float> share;
        table.ForEach([&](std::uint32_t i, std::uint64_t count) {
            if (count >= kRemembered) {
                percent[i] = ExactPercentFloat(count, positions);
                return;
            }
            if (count >= share.size()) share.resize(static_cast<std::size_t>(count) + 1, -1.0f);
            float& known = share[static_cast<std::size_t>(count)];
            if (known < 0.0f) known = ExactPercentFloat(count, positions);
            percent[i] = known;
        });
    };
    fill(tables.BytePercent(), counts.bytes);
    fill(tables.PairPercent(), counts.pairs);
    fill(tables.TriplePercent(), counts.triples);
}

void BlankPicture(TBitmap& picture, int width, int height) {
    picture.SetSize(width, height);
    TCanvas& canvas = picture.Canvas();
    canvas.Pen.Color = clBlack;
    canvas.Brush.Color = clBlack;
    canvas.Pen.Width = 1;
    canvas.Rectangle(0, 0, picture.Width(), picture.Height());
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace bytedist
