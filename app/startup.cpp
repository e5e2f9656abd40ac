#include "app/startup.h"

#include <QApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/guard.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

namespace bytedist {

// The dialog belongs to the main window, so window managers keep it over the main window and
// treat the pair as one application while the dialog is shown modally.
MainWindow* theMainWindow = nullptr;
FileSelectionDialog* theFileDialog = nullptr;

Windows::Windows()
    : main_(MakeWindow(theMainWindow)), dialog_(MakeWindow(theFileDialog, main_.get())) {
    main_->setFileDialog(dialog_.get());
}

Windows::~Windows() = default;

int StartAndRun(const std::function<void()>& startUp) {
    if (!Guarded(startUp)) return 1;
    QApplication::exec();
    return 0;
}

namespace {

const char* const kNoDisplay =
    "bytedist: no display to open the window on; to analyse files without a window, name them: "
    "bytedist --output diagram.bmp FILE... (see bytedist --help)\n";

bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Qt's messages while it connects to the display. Should it fail, Qt ends the process with a
// fatal message after several lines of its own; the user gets one line that says what to do.
// Should it succeed, its messages go on to the handler they were meant for.
class DisplayConnection {
public:
    DisplayConnection() { previous_ = qInstallMessageHandler(&Collect); }
    ~DisplayConnection() {
        qInstallMessageHandler(previous_);
        for (const Held& held : Messages()) {
            if (previous_ != nullptr) previous_(held.type, QMessageLogContext(), held.text);
        }
        Messages().clear();
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    struct Held {
        QtMsgType type;
        QString text;
    };
    static std::vector<Held>& Messages() {
        static std::vector<Held> messages;
        return messages;
    }
    static void Collect(QtMsgType type, const QMessageLogContext& /*context*/,
                        const QString& text) {
        if (type == QtFatalMsg) {
            std::fputs(kNoDisplay, stderr);
            std::_Exit(1);
        }
        Messages().push_back({type, text});
    }

    QtMessageHandler previous_ = nullptr;
};

}  // namespace

bool WantsEnglish(const QStringList& uiLanguages) {
    return !uiLanguages.isEmpty() && QLocale(uiLanguages.first()).language() == QLocale::English;
}

void SetUpApplication() {
    QApplication::setApplicationName(ApplicationTitle());
    // Desktops on Wayland find the desktop entry, and with it the icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.bytedist.Bytedist"));
    QApplication::setFont(InterfaceFont());
    QApplication::setWindowIcon(ApplicationIcon());
    if (WantsEnglish(QLocale::system().uiLanguages())) {
        // Owned by the application, and so in place as long as any window.
        auto* english = new QTranslator(QCoreApplication::instance());
        if (english->load(QStringLiteral(":/i18n/bytedist_en.qm")))
            QCoreApplication::installTranslator(english);
    }
}

void OpenWindows(std::optional<Windows>& windows, const std::vector<std::string>& files) {
    windows.emplace();
    if (!files.empty()) theMainWindow->setOpenedFiles(files);
    theMainWindow->show();
}

int RunWindows(int argc, char** argv, const std::vector<std::string>& files) {
    // Without any display Qt would abort; a platform chosen on purpose (offscreen) needs none.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    std::optional<DisplayConnection> connecting(std::in_place);
    // Only the program's name: a file named like one of Qt's options (-style) stays a file.
    int programOnly = std::min(argc, 1);
    QApplication application(programOnly, argv);
    connecting.reset();
    SetUpApplication();

    std::optional<Windows> windows;
    // Both windows exist before the main window is shown, so its first run finds the dialog.
    const int code = StartAndRun([&] { OpenWindows(windows, files); });
    windows.reset();  // the windows go before the application object
    return code;
}

}  // namespace bytedist
