#pragma once
// Error boxes recorded instead of shown: a real message box would wait for a user.

#include <QObject>
#include <QTest>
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

// The base of a QTest class whose error boxes are recorded: every test starts with none, and a
// test that expects boxes takes them (boxes_.Take()); any left over fail it. A class with more to
// reset in init() calls ErrorBoxTest::init() from its own.
class ErrorBoxTest : public QObject {
    Q_OBJECT

protected:
    ErrorBoxes boxes_;

protected slots:
    void initTestCase() { boxes_.Install(); }
    void init() { boxes_.Clear(); }
    void cleanup() { QCOMPARE(boxes_.Count(), std::size_t{0}); }
};

}  // namespace bytedist::test_support
