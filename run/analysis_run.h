#pragma once
// The analysis run: the one sequence that rebuilds the diagram from a list of files. The windows
// and the headless command are its two front ends.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "diagram/canvas.h"
#include "stats/analysis.h"
#include "stats/tables.h"

namespace bytedist {

// What the run drives of a progress gauge.
class RunGauge {
public:
    virtual ~RunGauge() = default;
    virtual void SetMinValue(int value) = 0;
    virtual void SetMaxValue(int value) = 0;
    virtual void SetProgress(int value) = 0;
    virtual int Progress() const = 0;
};

// A gauge that only holds its values: for runs without a window.
class PlainGauge : public RunGauge {
public:
    void SetMinValue(int) override {}
    void SetMaxValue(int) override {}
    void SetProgress(int value) override { progress_ = value; }
    int Progress() const override { return progress_; }

private:
    int progress_ = 0;
};

struct RunRequest {
    int width = 0;   // of the picture, in pixels
    int height = 0;
    int scale = 100;  // 1 to 100
    std::span<const std::string> paths;  // the ticked files, in list order
};

struct RunObserver {
    // Before a file is analysed.
    std::function<void(std::size_t index, const std::string& path)> starting;
    // After a file was analysed into the tables, before they are drawn.
    std::function<void(std::size_t index, const std::string& path, const PercentTables& tables)> analysed;
    // Bytes read of the current file.
    std::function<void(std::size_t index, std::uint64_t done, std::uint64_t total)> reading;
};

// Sizes the picture and paints it black, as every run starts.
void BlankPicture(TBitmap& picture, int width, int height);

// Sizes and blackens the picture, sets the gauge to 0 of paths.size(), draws the empty diagram,
// then for each path: clear the tables, analyse the file, draw it over, advance the gauge.
// An error stops the run at that file and propagates; what was drawn stays drawn.
void RunAnalysis(PercentTables& tables, TBitmap& picture, RunGauge& gauge, const RunRequest& request,
                 const RunObserver& observer = {});

// Joins a folder and a file name with one "/" between them.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace bytedist
