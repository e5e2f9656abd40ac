#pragma once
// Waits for the main window's runs to end, through its runsIdle signal: an event loop runs
// meanwhile, as the window's runs post their results to it. And holds a worker until it is told
// to stop.

#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <stop_token>
#include <thread>

#include "ui/main_window.h"

namespace bytedist::test_support {

inline void WaitForRuns(MainWindow* window) {
    QSignalSpy idle(window, &MainWindow::runsIdle);
    if (!window->runBusy()) return;
    QVERIFY(idle.wait(120000));
}

// Holds a worker where it is, at most a minute, until it is asked to stop: whether it was.
inline bool HoldUntilStopped(const std::stop_token& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return stop.stop_requested();
}

}  // namespace bytedist::test_support
