#include "base/temporary_name.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace bytedist {

namespace {

// Temporary names that exist in the file system, removed by the signal handler below should the
// process be stopped before it removed or renamed them itself. Slots hold the names' own storage.
constexpr std::size_t kNameSlots = 32;
std::array<std::atomic<const char*>, kNameSlots> g_names{};
extern "C" void RemoveNamesAndStop(int signal) {
    for (std::atomic<const char*>& slot : g_names) {
        if (const char* name = slot.load()) ::unlink(name);
    }
    // SA_RESETHAND has put the default action back; the signal raised again takes it as soon as
    // this handler returns and the signal is no longer blocked.
    ::raise(signal);
}

// Installed once, and only for signals whose action is still the default: a caller that ignores
// or handles one of them keeps it so.
void InstallCleanupHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : EndingSignals()) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction ours {};
            ours.sa_handler = RemoveNamesAndStop;
            ::sigfillset(&ours.sa_mask);
            ours.sa_flags = SA_RESETHAND;
            ::sigaction(signal, &ours, nullptr);
        }
    });
}

}  // namespace

const std::vector<int>& EndingSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> all;
        for (int signal = 1; signal < SIGRTMIN; ++signal) {
            switch (signal) {
                case SIGKILL:  // can be neither held nor handled
                case SIGSTOP:
                case SIGCHLD:  // ignored by default
                case SIGCONT:
                case SIGURG:
                case SIGWINCH:
                case SIGTSTP:  // stop the process for a while, it goes on later
                case SIGTTIN:
                case SIGTTOU:
                    continue;
                default:
                    // 32 and 33 are the C library's own (threads); they are no signals to it.
                    if (signal < 32) all.push_back(signal);
            }
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) all.push_back(signal);
        return all;
    }();
    return signals;
}

bool WouldEndProcess(int signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) return false;
    if ((action.sa_flags & SA_SIGINFO) != 0) return false;
    if (action.sa_handler == RemoveNamesAndStop) return true;
    if (action.sa_handler != SIG_DFL) return false;
    const std::vector<int>& ending = EndingSignals();
    return std::find(ending.begin(), ending.end(), signal) != ending.end();
}

TemporaryName::TemporaryName(std::string name) : name_(std::move(name)) {
    InstallCleanupHandler();
    for (std::atomic<const char*>& slot : g_names) {
        const char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, name_.c_str())) {
            slot_ = &slot;
            break;
        }
    }
}

TemporaryName::~TemporaryName() {
    if (!kept_) ::unlink(name_.c_str());
    if (slot_ != nullptr) slot_->store(nullptr);
}

namespace {

// Eight random letters and digits for a temporary name.
std::string RandomSuffix() {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::array<unsigned char, 8> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(random.size())) {
        static std::atomic<unsigned> counter{0};
        const unsigned mix =
            static_cast<unsigned>(::getpid()) * 2654435761U + counter.fetch_add(1) * 40503U;
        for (std::size_t i = 0; i < random.size(); ++i)
            random[i] = static_cast<unsigned char>(mix >> (i * 4));
    }
    std::string suffix;
    for (const unsigned char r : random) suffix += kAlphabet[r % (sizeof kAlphabet - 1)];
    return suffix;
}

constexpr int kNameAttempts = 100;

// Tests set this to take the path of file systems that have no unnamed files.
bool NamedTemporariesForced() { return std::getenv("BYTEDIST_TEST_NAMED_TEMPORARIES") != nullptr; }

bool UnnamedFilesCanBeLinked() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

std::string TemporaryPath(const std::string& folder, const std::string& prefix) {
    std::string path = folder;
    path += '/';
    path += prefix;
    path += RandomSuffix();
    return path;
}

Temporary MakeTemporary(const std::string& folder, const std::string& prefix) {
    Temporary made;
    if (!NamedTemporariesForced() && UnnamedFilesCanBeLinked()) {
        made.fd = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (made.fd) return made;
        // Only a file system without unnamed files takes the named way; a refusal is final.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return made;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto name = std::make_unique<TemporaryName>(TemporaryPath(folder, prefix));
        made.fd = UniqueFd(::open(name->CStr(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
        if (made.fd) {
            made.name = std::move(name);
            return made;
        }
        const int error = errno;
        name->Keep();  // it is not ours: someone else's file by that name, or none at all
        name.reset();
        errno = error;
        if (error != EEXIST) return made;
    }
    return made;
}

// Gives a file a further name in folder: an unnamed file through its descriptor, or an existing
// path. nullptr with errno on failure.
std::unique_ptr<TemporaryName> LinkUnder(const std::string& from, const std::string& folder,
                                         const std::string& prefix, bool follow) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto name = std::make_unique<TemporaryName>(TemporaryPath(folder, prefix));
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name->CStr(),
                     follow ? AT_SYMLINK_FOLLOW : 0) == 0)
            return name;
        const int error = errno;
        name->Keep();
        name.reset();
        errno = error;
        if (error != EEXIST) return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where content waits that is not written beside its target.
std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace bytedist
