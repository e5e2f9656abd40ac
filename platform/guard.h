#pragma once
// The one way into our event handlers from Qt: whatever escapes a handler is shown in the error
// box and the event loop goes on. No exception ever unwinds through Qt's frames.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace bytedist {

// The error box's text for a message: the message, with "." appended when it is not empty and
// its last character's code is above that of '.'.
std::string ErrorBoxText(std::string_view message);

// Shows the error box for the exception being handled (call only inside a catch block):
// our Exception with its message, std::bad_alloc as EExternalException "External exception
// EEFFACE", any other std::exception with its what(), anything else with an empty message.
void ShowCurrentException() noexcept;

// Where error boxes go: by default a modal critical message box captioned with the application's
// title. Tests install a recorder; passing an empty function restores the default.
using ErrorBoxSink = std::function<void(const std::string& caption, const std::string& text)>;
void SetErrorBoxSink(ErrorBoxSink sink);

// Runs a handler; on an escaping error shows the error box. Returns false when the handler failed.
template <class Handler>
bool Guarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

}  // namespace bytedist
