#pragma once
// The window of where an entry occurs in a drawn file: the offsets of its bytes, the first
// kListed of them each with a line of hex and text around it, and their total, which equals the
// entry's count in the file's table while the file is as it was drawn. The search runs off this
// thread in a worker that stops when the window closes.

#include <sys/types.h>

#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "session/background_task.h"
#include "session/session.h"
#include "ui/window_task.h"

class QCloseEvent;
class QLabel;
class QListWidget;
class QPushButton;

namespace bytedist {

// What the window searches for.
struct OccurrenceQuery {
    std::string path;
    std::string title;                    // the file and entry, as the header shows them
    std::vector<std::uint8_t> pattern;    // 1 to 3 bytes
    std::uint64_t tableCount = 0;         // how often the table counted it
    std::optional<FileStamp> drawnStamp;  // the file when it was counted; nothing: unknown
};

class OccurrencesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kListed = 1000;    // offsets listed with their bytes
    static constexpr std::size_t kCopied = 100000;  // offsets the button copies at most
    static constexpr int kContextBefore = 8;        // bytes shown before an offset
    static constexpr int kContextBytes = 24;        // bytes shown per line

    // Nothing is searched before search().
    explicit OccurrencesWindow(OccurrenceQuery query, QWidget* parent = nullptr);
    // Stops the worker and waits for it.
    ~OccurrencesWindow() override;

    QLabel* headerLabel;      // the file and the entry
    QLabel* stateLabel;       // "Ищется…", the total, or what went wrong
    QLabel* changedLabel;     // shown when the file changed since it was drawn
    QListWidget* list;        // the first kListed offsets with their bytes
    QPushButton* copyButton;  // "Копировать смещения"

    bool searching() const { return task_.Busy() && !done_; }
    // Once the search is over: how many offsets there are, and the first kCopied of them.
    std::optional<std::uint64_t> total() const { return total_; }
    const std::vector<std::uint64_t>& offsets() const { return offsets_; }

    // Starts the search, in a worker of its own.
    void search();

    // A seam for tests: called on the worker's thread after each piece of the file is searched.
    std::function<void(const std::stop_token& stop)> pieceSearched;
    // A seam for tests: called on this thread when the search ends, stopped or not.
    std::function<void(bool stopped)> searchEnded;

    // The line shown for an offset: the offset in decimal (as the copied offsets and the command
    // give it) and in hex, the bytes around it in hex with the pattern's bracketed, and the same
    // bytes as text, "·" for those that print nothing. `bytes` start at `from`.
    static QString LineOf(std::uint64_t offset, std::size_t length, std::uint64_t from,
                          const std::vector<std::uint8_t>& bytes);

    void onCopy();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Result;
    static void Work(const std::stop_token& stop, const OccurrenceQuery& query,
                     const std::function<void(const std::stop_token&)>& hook, Result& result);
    void finished(const std::shared_ptr<Result>& result);

    OccurrenceQuery query_;
    std::optional<std::uint64_t> total_;
    std::vector<std::uint64_t> offsets_;
    bool done_ = true;
    BackgroundTask task_{PostTo(this)};  // last: stopped and joined before the rest goes
};

}  // namespace bytedist
