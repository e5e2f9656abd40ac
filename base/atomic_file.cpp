#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/descriptor_io.h"
#include "base/errors.h"
#include "base/temporary_name.h"
#include "base/unique_fd.h"

namespace bytedist {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Bytes written between requests to start writing them to disk.
constexpr off_t kWritebackStep = off_t{4} << 20;
constexpr int kMaxLinks = 40;  // the kernel's own limit on links followed in one path

std::string& FailingCommit() {
    static std::string path;
    return path;
}

// The signals that stop a run: a handler of the caller's for them still means a stop.
constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Every signal that can be held waits while the files are put in place, so that nothing can end
// the process between the steps of a commit and leave some outputs new, some old and a temporary
// name behind. (A fault of the process itself, SIGSEGV and its kind, is not held by the system
// whatever the mask says; it ends the process as it would have.)
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        ::sigfillset(&held);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() {
        if (!kept_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // The signals stay held when this goes.
    void Keep() { kept_ = true; }

private:
    sigset_t previous_{};
    bool kept_ = false;
};

// Whether a signal came while the signals were held that will stop the run, or end the process,
// once they are let go.
bool StopPending() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (const int signal : kStopSignals) {
        if (::sigismember(&pending, signal) != 1) continue;
        struct sigaction action {};
        // An ignored signal is kept pending only while it is held, and is dropped when let go.
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) return true;
    }
    return std::ranges::any_of(EndingSignals(), [&](int signal) {
        return ::sigismember(&pending, signal) == 1 && WouldEndProcess(signal);
    });
}

// ---------------------------------------------------------------------------------------------
// Paths

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// N when path names descriptor N of this process itself, else nullopt.
std::optional<int> OwnDescriptor(const std::string& path) {
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(::getpid()) + "/fd/"};
    for (const std::string& prefix : prefixes) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        int fd = -1;
        const char* first = path.data() + prefix.size();
        const char* last = path.data() + path.size();
        const auto [end, error] = std::from_chars(first, last, fd);
        if (error == std::errc() && end == last && fd >= 0) return fd;
    }
    return std::nullopt;
}

// What opening path for writing would write to: the file that its symbolic links lead to (which
// need not exist), or one of this process's descriptors (/dev/stdout leads to /proc/self/fd/1).
struct Destination {
    std::string path;
    std::optional<int> descriptor;
    int error = 0;  // ELOOP
};

Destination Resolve(std::string path) {
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        if (const std::optional<int> fd = OwnDescriptor(path)) return {path, fd};
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {path, std::nullopt};
        std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return {path, std::nullopt};
        if (static_cast<std::size_t>(length) == target.size()) break;  // changed while read
        target.resize(static_cast<std::size_t>(length));
        if (target.empty() || target[0] != '/') target.insert(0, DirectoryOf(path) + "/");
        path = std::move(target);
    }
    return {path, std::nullopt, ELOOP};
}

bool MayWrite(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The process's file mode creation mask, read without changing it.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            std::istringstream value(line.substr(6));
            unsigned mask = 0;
            if (value >> std::oct >> mask) return static_cast<mode_t>(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

[[noreturn]] void CannotCreate(const std::string& path, const std::string& reason, int error = 0) {
    throw FileError("Cannot create file " + path, path, FileErrorKind::kCreate, reason, error);
}
[[noreturn]] void CannotCreate(const std::string& path, int error) {
    CannotCreate(path, std::strerror(error), error);
}

}  // namespace

bool IdentityOfExisting(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = {st.st_dev, st.st_ino, {}};
    return true;
}

// ---------------------------------------------------------------------------------------------

struct AtomicFile::State {
    enum class Way { kReplace, kRewrite, kStream };
    enum class Applied {
        kNo,
        kExchanged,
        kBackedUp,
        kCreated,
        kUnrevertable,
        kRewritten,
        kStreamed
    };

    std::string path;    // as given, for messages
    std::string target;  // links followed
    std::string directory;
    FileIdentity identity;
    Way way = Way::kReplace;
    int streamFd = -1;

    Temporary content;                      // what was written
    off_t size = 0;                         // bytes written so far
    off_t writtenBack = 0;                  // replacing: bytes whose writeback was started
    std::string buffer;                     // written, not yet in content
    std::unique_ptr<TemporaryName> linked;  // replacing: content's name beside the target
    std::unique_ptr<TemporaryName> backup;  // replacing: the earlier target, until done
    Temporary oldCopy;                      // rewriting: the target's earlier content
    UniqueFd targetFd;                      // rewriting: the target, open for writing
    off_t oldSize = 0;
    Applied applied = Applied::kNo;

    void OpenStream(int fd);
    void ChooseWay();
    void Flush();
    void StartWriteback();
    void Stage();
    // A replacing output's content gets its name beside the target; only now, since a name left
    // there is all that a process killed outright (SIGKILL) would leave behind.
    void Link();
    void Apply();
    void ApplyReplace();
    void ApplyRewrite(bool fail);
    // Puts the earlier content back into the rewritten target; "" when that worked, else a note
    // that says where the earlier content is kept.
    std::string RestoreOldContent() noexcept;
    // Undoes Apply; "" when that worked (or nothing was applied), else a note for the user.
    std::string Revert() noexcept;
    // Removes every temporary name and closes everything.
    void Done() noexcept;

    [[noreturn]] void WriteFailed(const std::string& reason, const std::string& note = {},
                                  int error = 0) const {
        const std::string message =
            note.empty() ? "Stream write error" : "Stream write error. " + note;
        throw FileError(message, path, FileErrorKind::kWrite,
                        note.empty() ? reason : reason + "; " + note, error);
    }
    [[noreturn]] void WriteFailed(int error) const { WriteFailed(std::strerror(error), {}, error); }
    // Writing the content failed: where it waits in the temporary folder (a stream, a rewrite),
    // the reason names that folder, since the output itself was not written to yet.
    [[noreturn]] void ContentWriteFailed(int error) const {
        if (way == Way::kReplace) WriteFailed(error);
        WriteFailed("temporary folder " + TemporaryFolder() + ": " + std::strerror(error), {},
                    error);
    }
};

AtomicFile::AtomicFile(const std::string& path) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    if (path.empty() || path.find('\0') != std::string::npos) CannotCreate(path, ENOENT);
    const Destination destination = Resolve(path);
    if (destination.error != 0) CannotCreate(path, destination.error);
    if (destination.descriptor) {
        s.OpenStream(*destination.descriptor);
        return;
    }
    s.target = destination.path;
    s.directory = DirectoryOf(s.target);
    s.ChooseWay();
}

AtomicFile::AtomicFile(StandardOutput /*unused*/) : state_(std::make_unique<State>()) {
    state_->path = "-";
    state_->OpenStream(STDOUT_FILENO);
}

AtomicFile::~AtomicFile() {
    if (state_) state_->Done();
}

void AtomicFile::FailCommitOfForTesting(const std::string& path) { FailingCommit() = path; }

std::optional<int> AtomicFile::DescriptorNamedBy(const std::string& path) {
    return Resolve(path).descriptor;
}

const std::string& AtomicFile::Path() const { return state_->path; }
const FileIdentity& AtomicFile::Identity() const { return state_->identity; }
int AtomicFile::StreamDescriptor() const {
    return state_->way == State::Way::kStream ? state_->streamFd : -1;
}

void AtomicFile::State::OpenStream(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) CannotCreate(path, errno);
    if ((flags & O_ACCMODE) == O_RDONLY) CannotCreate(path, EBADF);
    struct stat st {};
    if (::fstat(fd, &st) != 0) CannotCreate(path, errno);
    identity = {st.st_dev, st.st_ino, {}};
    way = Way::kStream;
    streamFd = fd;
    content = MakeTemporary(TemporaryFolder(), "bytedist-");
    if (!content.fd)
        CannotCreate(path, "temporary folder " + TemporaryFolder() + ": " + std::strerror(errno));
}

// One decision over the target's state, read top to bottom in the order the checks must run.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void AtomicFile::State::ChooseWay() {
    const std::string name = NameOf(target);
    if (name.empty() || name == "." || name == "..") CannotCreate(path, EISDIR);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) CannotCreate(path, errno);
    struct stat folder {};
    if (::stat(directory.c_str(), &folder) != 0) CannotCreate(path, errno);
    if (!S_ISDIR(folder.st_mode)) CannotCreate(path, ENOTDIR);
    if (exists) {
        // Only an ordinary file is replaced: a rename over a device, pipe or folder would destroy
        // it rather than write to it.
        if (S_ISDIR(existing.st_mode)) CannotCreate(path, EISDIR);
        if (!S_ISREG(existing.st_mode)) CannotCreate(path, "not an ordinary file");
        if (!MayWrite(target, W_OK)) CannotCreate(path, errno);
        identity = {existing.st_dev, existing.st_ino, {}};
    } else {
        identity = {folder.st_dev, folder.st_ino, name};
    }

    // A sticky folder lets only the owner of a file, or of the folder, rename over it; further
    // hard links would keep the earlier content if the file were replaced by another.
    const uid_t user = ::geteuid();
    const bool stickyForbids = (folder.st_mode & S_ISVTX) != 0 && user != 0 &&
                               existing.st_uid != user && folder.st_uid != user;
    const bool rewrite =
        exists && (stickyForbids || existing.st_nlink > 1 || !MayWrite(directory, W_OK | X_OK));
    if (!rewrite) {
        content = MakeTemporary(directory, "." + name + ".");
        if (content.fd) {
            const mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~CurrentUmask();
            // Keep the owner of a file that someone else made, where we are allowed to; where
            // not, the new file keeps ours.
            if (exists && (existing.st_uid != user || existing.st_gid != ::getegid()))
                [[maybe_unused]]
                const int ignored = ::fchown(content.fd.Get(), existing.st_uid, existing.st_gid);
            if (::fchmod(content.fd.Get(), mode) != 0) CannotCreate(path, errno);
            return;
        }
        if (!exists) CannotCreate(path, errno);
    }
    // The new content waits in the temporary folder and is written into the target at commit.
    way = Way::kRewrite;
    content = MakeTemporary(TemporaryFolder(), "bytedist-");
    if (!content.fd)
        CannotCreate(path, "temporary folder " + TemporaryFolder() + ": " + std::strerror(errno));
}

void AtomicFile::State::Flush() {
    if (buffer.empty()) return;
    if (const int error = WriteAll(content.fd.Get(), buffer.data(), buffer.size()).Errno(EIO);
        error != 0)
        ContentWriteFailed(error);
    size += static_cast<off_t>(buffer.size());
    buffer.clear();
    StartWriteback();
}

// A replaced file's content is synced before it takes the target's place. Left to itself, the
// system would start writing it to disk only then, or half a minute later, and a large output
// would keep the command waiting at the end for all of it. Asking for the writeback of every few
// MiB as they are written lets the disk work while the rest is computed, and the sync then waits
// for the last part only. A hint: where it fails, the sync still writes everything.
void AtomicFile::State::StartWriteback() {
    if (way != Way::kReplace || size - writtenBack < kWritebackStep) return;
    [[maybe_unused]] const int ignored =
        ::sync_file_range(content.fd.Get(), writtenBack, size - writtenBack, SYNC_FILE_RANGE_WRITE);
    writtenBack = size;
}

void AtomicFile::Write(const void* data, std::size_t size) {
    State& s = *state_;
    if (!s.content.fd) s.WriteFailed(EBADF);
    if (s.buffer.size() + size > kBufferSize) s.Flush();
    if (size >= kBufferSize) {
        if (const int error = WriteAll(s.content.fd.Get(), data, size).Errno(EIO); error != 0)
            s.ContentWriteFailed(error);
        s.size += static_cast<off_t>(size);
        s.StartWriteback();
        return;
    }
    if (s.buffer.capacity() < kBufferSize) s.buffer.reserve(kBufferSize);
    s.buffer.append(static_cast<const char*>(data), size);
}

// Everything short of touching the target: the content complete and on disk (replacing), or the
// target's space reserved and its old content copied (rewriting).
void AtomicFile::State::Stage() {
    if (!content.fd) WriteFailed(EBADF);
    Flush();
    switch (way) {
        case Way::kReplace:
            if (const int error = SyncFile(content.fd.Get()); error != 0) WriteFailed(error);
            break;
        case Way::kRewrite: {
            targetFd = UniqueFd(::open(target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (!targetFd) WriteFailed(errno);
            struct stat st {};
            if (::fstat(targetFd.Get(), &st) != 0) WriteFailed(errno);
            if (!S_ISREG(st.st_mode)) WriteFailed("not an ordinary file");
            oldSize = st.st_size;
            oldCopy = MakeTemporary(TemporaryFolder(), "bytedist-");
            if (!oldCopy.fd)
                WriteFailed("temporary folder " + TemporaryFolder() + ": " + std::strerror(errno));
            if (const int error = CopyContent(targetFd.Get(), oldSize, oldCopy.fd.Get(), true);
                error != 0)
                WriteFailed(error);
            // Reserved space cannot run out while the target is overwritten. A file system that
            // reserves nothing still gets the old content back should it run out.
            if (size > 0 && ::fallocate(targetFd.Get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
                errno != EOPNOTSUPP && errno != ENOSYS)
                WriteFailed(errno);
            break;
        }
        case Way::kStream:
            break;
    }
}

void AtomicFile::State::Link() {
    if (way != Way::kReplace) return;
    if (content.name) {
        linked = std::move(content.name);
    } else {
        linked = LinkUnder(DescriptorPath(content.fd.Get()), directory, "." + NameOf(target) + ".",
                           true);
        if (!linked) WriteFailed(errno);
    }
}

void AtomicFile::State::Apply() {
    const bool fail = !FailingCommit().empty() && FailingCommit() == path;
    if (fail && way != Way::kRewrite) WriteFailed(ENOSPC);
    switch (way) {
        case Way::kReplace:
            ApplyReplace();
            break;
        case Way::kRewrite:
            ApplyRewrite(fail);
            break;
        case Way::kStream:
            if (const int error = CopyContent(content.fd.Get(), size, streamFd, false); error != 0)
                WriteFailed(error);
            applied = Applied::kStreamed;
            break;
    }
}

// One rename puts the content in place. Exchanging the two names keeps the earlier file under the
// temporary name, so that it can be put back until the commit is over.
void AtomicFile::State::ApplyReplace() {
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) WriteFailed("not an ordinary file");
    if (exists &&
        ::renameat2(AT_FDCWD, linked->CStr(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        applied = Applied::kExchanged;
    } else if (!exists || errno == ENOENT) {
        if (::rename(linked->CStr(), target.c_str()) != 0) WriteFailed(errno);
        applied = Applied::kCreated;
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // No exchange on this file system: a further link keeps the earlier file instead, where
        // links can be made.
        backup = LinkUnder(target, directory, "." + NameOf(target) + ".", false);
        if (::rename(linked->CStr(), target.c_str()) != 0) WriteFailed(errno);
        applied = backup ? Applied::kBackedUp : Applied::kUnrevertable;
    } else {
        WriteFailed(errno);
    }
    SyncDirectory(directory);
}

void AtomicFile::State::ApplyRewrite(bool fail) {
    int error = CopyContent(content.fd.Get(), size, targetFd.Get(), true);
    if (error == 0 && fail) error = ENOSPC;
    if (error == 0 && ::ftruncate(targetFd.Get(), size) != 0) error = errno;
    if (error == 0) error = SyncFile(targetFd.Get());
    if (error == 0) {
        applied = Applied::kRewritten;
        return;
    }
    WriteFailed(std::strerror(error), RestoreOldContent(), error);
}

std::string AtomicFile::State::RestoreOldContent() noexcept {
    try {
        int error = CopyContent(oldCopy.fd.Get(), oldSize, targetFd.Get(), true);
        if (error == 0 && ::ftruncate(targetFd.Get(), oldSize) != 0) error = errno;
        if (error == 0) error = SyncFile(targetFd.Get());
        if (error == 0) return {};
        // The copy is all that is left of the earlier content: it gets a name that stays.
        std::unique_ptr<TemporaryName> saved;
        if (oldCopy.name) {
            saved = std::move(oldCopy.name);
        } else {
            saved = LinkUnder(DescriptorPath(oldCopy.fd.Get()), TemporaryFolder(),
                              "bytedist-saved-", true);
        }
        if (!saved) return "The earlier content of " + target + " could not be put back";
        saved->Keep();
        return "The earlier content of " + target + " is kept in " + saved->Name();
    } catch (...) {
        return "The earlier content of " + target + " could not be put back";
    }
}

std::string AtomicFile::State::Revert() noexcept {
    const Applied was = std::exchange(applied, Applied::kNo);
    std::string lost = "The earlier content of " + target + " could not be put back";
    switch (was) {
        case Applied::kNo:
        case Applied::kStreamed:  // what a stream has taken cannot be taken back
            return {};
        case Applied::kExchanged:
            if (::renameat2(AT_FDCWD, linked->CStr(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
                0)
                return {};
            linked->Keep();
            return "The earlier content of " + target + " is kept in " + linked->Name();
        case Applied::kBackedUp:
            if (::rename(backup->CStr(), target.c_str()) == 0) return {};
            backup->Keep();
            return "The earlier content of " + target + " is kept in " + backup->Name();
        case Applied::kCreated:
            return ::unlink(target.c_str()) == 0 ? std::string() : lost;
        case Applied::kRewritten:
            return RestoreOldContent();
        case Applied::kUnrevertable:
            break;
    }
    return lost;
}

void AtomicFile::State::Done() noexcept {
    linked.reset();
    backup.reset();
    content = {};
    oldCopy = {};
    targetFd.Reset();
    buffer.clear();
    buffer.shrink_to_fit();
}

void AtomicFile::Commit() {
    AtomicFile* const self = this;
    CommitAll(std::span<AtomicFile* const>(&self, 1), AfterCommit::kReleaseStops);
}

// The order of staging, streams, links and roll-back, with the signals held around it, is what
// this function is for: kept in one place so that it can be read as one.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void AtomicFile::CommitAll(std::span<AtomicFile* const> files, AfterCommit after) {
    std::vector<State*> order;
    for (AtomicFile* file : files) {
        if (file->state_->way == State::Way::kStream) order.push_back(file->state_.get());
    }
    const std::size_t streamCount = order.size();
    for (AtomicFile* file : files) {
        if (file->state_->way != State::Way::kStream) order.push_back(file->state_.get());
    }

    // Undoes what was applied, latest first, and says what could not be undone.
    auto rollBack = [&]() noexcept {
        std::string notes;
        for (std::size_t i = order.size(); i-- > 0;) {
            const std::string note = order[i]->Revert();
            if (note.empty()) continue;
            if (!notes.empty()) notes += "; ";
            notes += note;
        }
        return notes;
    };
    auto fail = [&](const FileError& error) {
        const std::string notes = rollBack();
        for (State* s : order) s->Done();
        if (notes.empty()) throw error;
        throw FileError(error.Message() + ". " + notes, error.Path(), error.Kind(),
                        error.Reason() + "; " + notes, error.Error());
    };

    // The signals are held from here to the end, except while the streams are written: a stop
    // that is let go while a file is half put in place, or before a failure is rolled back, would
    // leave new and old files side by side. They are let go only once this returns or throws.
    std::optional<SignalsHeld> held;
    held.emplace();
    try {
        for (State* s : order) s->Stage();
        // Streams first: what a stream has taken cannot be taken back, while the files can still
        // be left as they are. A stream may wait long for its reader, so a stop stays possible
        // while it is written; the handler then removes the staged files' temporary names, and
        // a reader that went away (SIGPIPE, or EPIPE where it is ignored) fails the commit before
        // any file is touched.
        held.reset();
        for (std::size_t i = 0; i < streamCount; ++i) order[i]->Apply();
        held.emplace();
        for (std::size_t i = streamCount; i < order.size(); ++i) order[i]->Link();
        for (std::size_t i = streamCount; i < order.size(); ++i) order[i]->Apply();
        // A stop that came while the files were put in place takes them back before it acts.
        if (StopPending()) {
            const State& last = *order.back();
            throw FileError("Stream write error", last.path, FileErrorKind::kWrite,
                            "stopped by a signal", EINTR);
        }
    } catch (const FileError& error) {
        if (!held) held.emplace();
        fail(error);
    } catch (...) {
        if (!held) held.emplace();
        rollBack();
        for (State* s : order) s->Done();
        throw;
    }
    for (State* s : order) s->Done();
    if (after == AfterCommit::kHoldStops) held->Keep();
}

}  // namespace bytedist
