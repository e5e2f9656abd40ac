#pragma once
// Start-up and shutdown of the windowed application.

#include <QStringList>
#include <functional>
#include <memory>
#include <new>
#include <utility>

class TForm1;
class TForm2;

namespace bytedist {

// Owns a window made by CreateForm and clears its global reference when destroying it.
template <class Form>
struct FormDeleter {
    Form** reference = nullptr;
    void operator()(Form* form) const {
        if (reference != nullptr && *reference == form) *reference = nullptr;
        delete form;
    }
};
template <class Form>
using OwnedForm = std::unique_ptr<Form, FormDeleter<Form>>;

// Creates a window into its global reference. The reference points at the window before its
// construction begins, so the construction and the creation event already find it; it is null
// again if the construction throws, and the error propagates.
template <class Form, class... Args>
OwnedForm<Form> CreateForm(Form*& reference, Args&&... args) {
    static_assert(alignof(Form) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    struct Release {
        void operator()(void* storage) const { ::operator delete(storage, sizeof(Form)); }
    };
    std::unique_ptr<void, Release> storage(::operator new(sizeof(Form)));
    reference = static_cast<Form*>(storage.get());
    try {
        Form* form = ::new (storage.get()) Form(std::forward<Args>(args)...);
        storage.release();  // the window owns its storage now; `delete form` frees it
        reference = form;
        return OwnedForm<Form>(form, FormDeleter<Form>{&reference});
    } catch (...) {
        reference = nullptr;
        throw;
    }
}

// The two windows in start-up order: the main window Form1, then the file selection dialog
// Form2, hidden. Destroyed in the reverse order, the dialog first; each global reference is null
// from its window's destruction on. A construction that fails throws, and whatever was made
// before it is destroyed again.
class Windows {
public:
    Windows();
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

private:
    // Members are destroyed in reverse order: the dialog before the main window.
    OwnedForm<TForm1> main_;
    OwnedForm<TForm2> dialog_;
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

// The windowed application: creates both windows, shows the main window and runs the event loop
// until it is closed (StartAndRun). The windows are destroyed before the application object.
int RunWindows(int argc, char** argv);

}  // namespace bytedist
