#pragma once
// Start-up and shutdown of the windowed application.

#include <QStringList>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bytedist {

class FileSelectionDialog;
class MainWindow;

// The application's two windows, null until start-up creates them and again from their
// destruction on (Windows below).
extern MainWindow* theMainWindow;
extern FileSelectionDialog* theFileDialog;

// Owns a window made by MakeWindow and clears its global reference when destroying it.
template <class Window>
struct WindowDeleter {
    Window** reference = nullptr;
    void operator()(Window* window) const {
        if (reference != nullptr && *reference == window) *reference = nullptr;
        delete window;
    }
};
template <class Window>
using OwnedWindow = std::unique_ptr<Window, WindowDeleter<Window>>;

// Creates a window into its global reference. The reference points at the window before its
// construction begins, so the construction and the creation event already find it; it is null
// again if the construction throws, and the error propagates.
template <class Window, class... Args>
OwnedWindow<Window> MakeWindow(Window*& reference, Args&&... args) {
    static_assert(alignof(Window) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    struct Release {
        void operator()(void* storage) const { ::operator delete(storage, sizeof(Window)); }
    };
    std::unique_ptr<void, Release> storage(::operator new(sizeof(Window)));
    reference = static_cast<Window*>(storage.get());
    try {
        auto* window = ::new (storage.get()) Window(std::forward<Args>(args)...);
        // The window owns its storage now; `delete window` frees it.
        static_cast<void>(storage.release());
        reference = window;
        return OwnedWindow<Window>(window, WindowDeleter<Window>{&reference});
    } catch (...) {
        reference = nullptr;
        throw;
    }
}

// The two windows in start-up order: the main window, then the file selection dialog, hidden;
// then the main window is given the dialog, and from then on its events draw. Destroyed in the
// reverse order, the dialog first; each global reference is null from its window's destruction on.
// A construction that fails throws, and whatever was made before it is destroyed again.
class Windows {
public:
    Windows();
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

private:
    // Members are destroyed in reverse order: the dialog before the main window.
    OwnedWindow<MainWindow> main_;
    OwnedWindow<FileSelectionDialog> dialog_;
};

// Runs start-up, then the event loop until the application quits, and returns 0. An error that
// escapes start-up itself is shown in the error box and ends the application without an event
// loop, returning 1: a start-up that failed must not look like a session that ended normally.
int StartAndRun(const std::function<void()>& startUp);

// True when the first of the user's interface languages is English. The windows' texts are
// written in Russian, which every other first language gets, the C locale included.
bool WantsEnglish(const QStringList& uiLanguages);

// The settings the windows share, once the application object exists and before any window is
// made: the application's name, font, icon and desktop entry, and the English translation of the
// windows' texts when WantsEnglish(QLocale::system().uiLanguages()), which follows LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG.
void SetUpApplication();

// Start-up's own steps: both windows into `windows`; then, when there are files, the main window
// is to draw them as if they had been ticked (MainWindow::setOpenedFiles); then it is shown, and
// its first showing draws. Errors propagate, for StartAndRun to report.
void OpenWindows(std::optional<Windows>& windows, const std::vector<std::string>& files);

// The windowed application: creates both windows, shows the main window and runs the event loop
// until it is closed (StartAndRun). The windows are destroyed before the application object.
// The main window draws `files` as if they had been ticked, from its first showing on; none
// leaves it drawing the dialog's ticks. The arguments after the program's name are not Qt's: they
// were the command line's.
int RunWindows(int argc, char** argv, const std::vector<std::string>& files);

}  // namespace bytedist
