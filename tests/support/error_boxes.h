#pragma once
// Error boxes recorded instead of shown: a real message box would wait for a user.

#include <string>
#include <utility>
#include <vector>

#include "platform/guard.h"

namespace bytedist::test_support {

struct Box {
    std::string caption;
    std::string text;
};

class ErrorBoxes {
public:
    // Sends every error box from now on here.
    void Install() {
        SetErrorBoxSink([this](const std::string& caption, const std::string& text) {
            boxes_.push_back({caption, text});
        });
    }
    // The boxes shown since the last call, oldest first.
    std::vector<Box> Take() { return std::exchange(boxes_, {}); }
    std::size_t Count() const { return boxes_.size(); }
    void Clear() { boxes_.clear(); }

private:
    std::vector<Box> boxes_;
};

}  // namespace bytedist::test_support
