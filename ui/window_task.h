#pragma once
// Background work of a window: the calls the work posts come back through the window's event
// queue, each guarded as an event handler is.

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

#include "platform/guard.h"
#include "session/background_task.h"

namespace bytedist {

// What a window's BackgroundTask posts through. The task is a member of the window, so the window
// exists while the work runs; calls still queued when the window goes are dropped by Qt.
inline BackgroundTask::Post PostTo(QObject* window) {
    return [window](std::function<void()> call) {
        // Qt owns the queued call's copy and frees it once made or dropped; the analyser cannot
        // follow it there.
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
        QMetaObject::invokeMethod(
            window, [call = std::move(call)] { Guarded(call); }, Qt::QueuedConnection);
    };
}

}  // namespace bytedist
