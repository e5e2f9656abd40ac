#include "platform/guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/errors.h"
#include "platform/application.h"

namespace bytedist {

namespace {

ErrorBoxSink& InstalledSink() {
    static ErrorBoxSink sink;
    return sink;
}

// A modal box over the active window; without a GUI application (no display) the text goes to
// standard error instead.
void ShowMessageBox(const std::string& caption, const std::string& text) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

// The message of the exception being handled. A failed allocation is a foreign error to the
// user and is reported with its code, like any other external exception.
std::string CurrentMessage() {
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return EExternalException(kAllocationFailureCode).Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

}  // namespace

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // Byte comparison: a UTF-8 message ending in a non-ASCII letter gets its full stop too.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

void ShowCurrentException() noexcept {
    try {
        if (!std::current_exception()) return;
        const std::string text = ErrorBoxText(CurrentMessage());
        const std::string caption = ApplicationTitle().toStdString();
        if (const ErrorBoxSink& sink = InstalledSink()) {
            sink(caption, text);
        } else {
            ShowMessageBox(caption, text);
        }
    } catch (...) {
        // Showing the box failed in turn (memory exhausted, a failing sink): the error is dropped
        // rather than let it escape into Qt.
    }
}

void SetErrorBoxSink(ErrorBoxSink sink) { InstalledSink() = std::move(sink); }

}  // namespace bytedist
