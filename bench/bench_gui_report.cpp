// The window while the image menu's reports are made over a 32 MiB file of random bytes (in the
// page cache): for "Копировать сводку" and "Сохранить таблицы (CSV)…" each, the longest gap between
// two events of a 10 ms timer that fires on the GUI thread (limit 50 ms), and how long a stop of
// the tables takes from Esc until the window is idle again. Offscreen, as the window tests run.
//   bench_gui_report [MiB]     (default 32; BENCH_DIR sets where the file is made)

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bench/bench_common.h"
#include "bench/gui_common.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
    const bench::fs::path folder = bench::WorkDir() / ("gui-report-" + std::to_string(mib));
    bench::fs::create_directories(folder / "in");
    const bench::fs::path file = folder / "in" / "random";
    if (!bench::fs::exists(file)) bench::fs::create_symlink(bench::RandomFile(mib << 20), file);
    bench::Warm(file.string());
    const QString tables = QString::fromStdString((folder / "tables.csv").string());

    bench::TickedWindow ticked((folder / "in").string());
    bytedist::MainWindow& window = ticked.window;
    window.askTablesPath = [&](QWidget*, const QString&) { return std::optional<QString>(tables); };
    window.show();
    bench::LongestGap(window);  // the first showing draws the file

    // Each report reads the file afresh, as a report of files changed since would.
    window.session().Cache().Clear();
    window.copySummaryAction->trigger();
    const double summaryGap = bench::LongestGap(window);
    window.session().Cache().Clear();
    QElapsedTimer tablesClock;
    tablesClock.start();
    window.saveTablesAction->trigger();
    const double tablesGap = bench::LongestGap(window);
    const double tablesSeconds = static_cast<double>(tablesClock.nsecsElapsed()) / 1e9;

    // Esc 100 ms into the tables: the window is idle again soon, and the file is as it was.
    bench::fs::remove(folder / "tables.csv");
    window.session().Cache().Clear();
    const double stopMs =
        bench::EscToIdle(window, &window, 100, [&] { window.saveTablesAction->trigger(); });
    const bool untouched = !bench::fs::exists(folder / "tables.csv");

    std::printf("%-52s %10.1f ms (limit 50)\n", "longest gap while the summary is made",
                summaryGap);
    std::printf("%-52s %10.1f ms (limit 50; %.2f s in all)\n",
                "longest gap while the tables are written", tablesGap, tablesSeconds);
    std::printf("%-52s %10.1f ms (limit 100)%s\n", "Esc during the tables until the window is idle",
                stopMs, untouched ? "" : "; the tables were written");
    return summaryGap <= 50.0 && tablesGap <= 50.0 && stopMs <= 100.0 && untouched ? 0 : 1;
}
