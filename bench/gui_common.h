#pragma once
// What the window benchmarks measure of its event loop.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>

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

}  // namespace bench
