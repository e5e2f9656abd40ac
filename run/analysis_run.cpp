#include "run/analysis_run.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "diagram/diagram.h"
#include "stats/share.h"

namespace bytedist {

void RunAnalysis(PercentTables& tables, TBitmap& picture, const RunRequest& request,
                 const RunObserver& observer) {
    BlankPicture(picture, request.width, request.height);
    if (observer.begun) observer.begun(request.paths.size());

    ClearTables(tables);
    DrawDiagram(tables, picture, request.scale);

    for (std::size_t index = 0; index < request.paths.size(); ++index) {
        const std::string& path = request.paths[index];
        if (observer.starting) observer.starting(index, path);
        ClearTables(tables);
        ReadProgress reading;
        if (observer.reading) {
            reading = [&observer, index](std::uint64_t done, std::uint64_t total) {
                observer.reading(index, done, total);
            };
        }
        const bool exact = request.shares == SharesDrawn::kExact;
        std::shared_ptr<FileCounts> counts;
        if (request.counts || exact) counts = std::make_shared<FileCounts>();
        CalcPercents(tables, path, reading, counts.get());
        if (observer.analysed) {
            observer.analysed(index, path, tables,
                              request.counts ? std::shared_ptr<const FileCounts>(counts) : nullptr);
        }
        if (exact) FillExactShares(tables, *counts);
        DrawDiagram(tables, picture, request.scale);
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
        table.ForEach([&](std::uint32_t i, std::uint64_t count) {
            percent[i] = ExactPercentFloat(count, positions);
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
