#pragma once
// Waits for the main window's runs to end, through its runsIdle signal: an event loop runs
// meanwhile, as the window's runs post their results to it.

#include <QSignalSpy>
#include <QTest>

#include "ui/main_window.h"

namespace bytedist::test_support {

inline void WaitForRuns(MainWindow* window) {
    QSignalSpy idle(window, &MainWindow::runsIdle);
    if (!window->runBusy()) return;
    QVERIFY(idle.wait(120000));
}

}  // namespace bytedist::test_support
