// The entropy window once its profiles are computed: how long each zoom takes to redraw from the
// pyramids (limit 100 ms), over a sequence of drags that halve the range and double-clicks
// that return to the whole file, and the memory the pyramids keep per file.
//   bench_profile_zoom FILE...

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/image.h"
#include "ui/profile_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) {
        std::fprintf(stderr, "usage: bench_profile_zoom FILE...\n");
        return 2;
    }
    auto* window = new bytedist::ProfileWindow(paths);
    window->show();
    QElapsedTimer computing;
    computing.start();
    window->compute();
    while (window->computing()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    QCoreApplication::processEvents();
    std::printf("computed in %.1f s; axis %llu bytes\n",
                static_cast<double>(computing.elapsed()) / 1000,
                static_cast<unsigned long long>(window->axisLength()));
    for (const auto& p : window->profiles())
        std::printf("  %s: %llu blocks, %llu per cell, pyramid %.1f MiB\n", p.path.c_str(),
                    static_cast<unsigned long long>(p.pyramid.Added()),
                    static_cast<unsigned long long>(p.pyramid.BlocksPerCell()),
                    static_cast<double>(p.pyramid.Bytes()) / (1 << 20));

    std::vector<double> times;  // ms per zoom, the whole call
    for (int round = 0; round < 3; ++round) {
        std::uint64_t from = 0;
        std::uint64_t to = window->axisLength();
        while (to - from > window->blockLength()) {
            const std::uint64_t quarter = (to - from) / 4;
            from += quarter;
            to -= quarter;
            QElapsedTimer t;
            t.start();
            window->zoomTo(from, to);
            times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        QElapsedTimer t;
        t.start();
        window->resetZoom();
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("%zu zooms: median %.2f ms, max %.2f ms (limit 100 ms); plot %dx%d\n", times.size(),
                times[times.size() / 2], times.back(), window->plot->width(),
                window->plot->height());
    delete window;
    return times.back() < 100 ? 0 : 1;
}
