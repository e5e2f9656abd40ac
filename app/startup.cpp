#include "app/startup.h"

#include <QApplication>
#include <optional>

#include "platform/application.h"
#include "platform/guard.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace bytedist {

// The dialog belongs to the main window, so window managers keep it over the main window and
// treat the pair as one application while the dialog is shown modally.
Windows::Windows() : main_(CreateForm(Form1)), dialog_(CreateForm(Form2, main_.get())) {}

Windows::~Windows() = default;

int StartAndRun(const std::function<void()>& startUp) {
    if (!Guarded(startUp)) return 1;
    QApplication::exec();
    return 0;
}

int RunWindows(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle());
    QApplication::setFont(InterfaceFont());
    QApplication::setWindowIcon(ApplicationIcon());

    std::optional<Windows> windows;
    // Both windows exist before the main window is shown, so its first run finds the dialog.
    const int code = StartAndRun([&] {
        windows.emplace();
        Form1->show();
    });
    windows.reset();  // the windows go before the application object
    return code;
}

}  // namespace bytedist
