// The window while a run works over a 1 GiB file (in the page cache): the longest gap between
// two events of a timer that fires every 10 ms on the GUI thread (limit 50 ms), and how long a
// stop takes from Esc until the window is idle again. Offscreen, as the window tests run.
//   bench_gui_run [MiB]     (default 1024; BENCH_DIR sets where the file is made)

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/gui_common.h"
#include "platform/application.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const bench::fs::path folder = bench::WorkDir() / ("gui-run-" + std::to_string(mib));
    bench::fs::create_directories(folder);
    const bench::fs::path file = folder / "big";
    if (!bench::fs::exists(file)) bench::fs::create_symlink(bench::RandomFile(mib << 20), file);
    bench::Warm(file.string());

    bench::TickedWindow ticked(folder.string());
    bytedist::MainWindow& window = ticked.window;

    // The first showing runs over the ticked file.
    QElapsedTimer runClock;
    runClock.start();
    window.show();
    const double gap = bench::LongestGap(window);
    const double runSeconds = static_cast<double>(runClock.nsecsElapsed()) / 1e9;

    // Stops: a run is started by a new scale and stopped by Esc after 300 ms of reading.
    std::vector<double> stops;
    for (int i = 0; i < 5; ++i) {
        window.session().Cache().Clear();  // else the run finds the file kept and ends at once
        stops.push_back(bench::EscToIdle(window, window.scaleBox, 300,
                                         [&] { window.scaleBox->setCurrentIndex(1 + i); }));
    }
    std::sort(stops.begin(), stops.end());

    std::printf("%-48s %10.2f s\n", ("run over " + std::to_string(mib) + " MiB").c_str(),
                runSeconds);
    std::printf("%-48s %10.1f ms (limit 50)\n", "longest gap of a 10 ms timer during it", gap);
    std::printf("%-48s %10.1f ms (median of 5; %.1f to %.1f; limit 100)\n",
                "Esc until the window is idle", stops[stops.size() / 2], stops.front(),
                stops.back());
    return gap <= 50.0 && stops.back() <= 100.0 ? 0 : 1;
}
