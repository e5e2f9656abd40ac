#pragma once
// What the window benchmarks share: a window over ticked files, and how long its event loop pauses.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "ui/file_dialog.h"
#include "ui/main_window.h"

namespace bench {

// Runs the event loop until the window's runs are over; returns the longest gap, in ms, between
// two events of a 10 ms timer meanwhile.
inline double LongestGap(bytedist::MainWindow& window) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestAt = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last > longest) {
            longest = now - last;
            longestAt = now;
        }
        last = now;
    });
    tick.start(10);
    QEventLoop loop;
    QObject::connect(&window, &bytedist::MainWindow::runsIdle, &loop, &QEventLoop::quit);
    if (window.runBusy()) loop.exec();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    std::printf("longest gap ended at %.0f ms of %.0f ms\n", static_cast<double>(longestAt) / 1e6,
                static_cast<double>(clock.nsecsElapsed()) / 1e6);
    return static_cast<double>(longest) / 1e6;
}

// Starts work on the window by `start`, sends Esc to `target` `afterMs` later and runs the event
// loop until the window's runs are idle; returns the ms from Esc until then.
inline double EscToIdle(bytedist::MainWindow& window, QWidget* target, int afterMs,
                        const std::function<void()>& start) {
    QElapsedTimer stopClock;
    QTimer escLater;
    escLater.setSingleShot(true);
    QObject::connect(&escLater, &QTimer::timeout, &window, [&] {
        stopClock.start();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &esc);
    });
    escLater.start(afterMs);
    start();
    QEventLoop loop;
    QObject::connect(&window, &bytedist::MainWindow::runsIdle, &loop, &QEventLoop::quit);
    if (window.runBusy()) loop.exec();
    return static_cast<double>(stopClock.nsecsElapsed()) / 1e6;
}

// The main window over a file dialog whose every file in `folder` is ticked, as a user leaves it
// after "Выделение"; the process's current folder becomes `folder`. Not shown yet.
struct TickedWindow {
    // First: the dialog lists the current folder when it is made.
    struct CurrentFolder {
        explicit CurrentFolder(const std::string& folder) {
            QDir::setCurrent(QString::fromStdString(folder));
        }
    } current;
    bytedist::FileSelectionDialog dialog;
    bytedist::MainWindow window;

    explicit TickedWindow(const std::string& folder) : current(folder) {
        dialog.show();
        dialog.selectAllBox->setChecked(true);
        dialog.hide();
        window.setFileDialog(&dialog);
    }
};

}  // namespace bench
