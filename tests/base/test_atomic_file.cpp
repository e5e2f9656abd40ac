// Outputs that are complete or untouched: each way of putting content in place, a failed commit
// of several outputs undone, and descriptors written as they are.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::Slurp;
using test_support::TempDir;
namespace fs = std::filesystem;

// Short content as it is; long content by its length and hash, so that a failure prints little.
std::string Summary(const std::string& content) {
    if (content.size() <= 64) return content;
    return std::to_string(content.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>{}(content));
}

// Every file below folder with its content (links as "-> target"), to compare before and after.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (entry.is_symlink()) {
            files[path] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[path] = Summary(Slurp(path));
        }
    }
    return files;
}

// The way temporary files are made for the length of a test, and the temporary folder pointed at
// a folder of its own, where any stray file shows.
class Temporaries {
public:
    Temporaries(bool named, const std::string& folder) {
        if (named) ::setenv("BYTEDIST_TEST_NAMED_TEMPORARIES", "1", 1);
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) previous_ = previous;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    ~Temporaries() {
        ::unsetenv("BYTEDIST_TEST_NAMED_TEMPORARIES");
        if (previous_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", previous_.c_str(), 1);
        }
    }

private:
    std::string previous_;
};

// How a target stands before it is written.
enum class Target { kMissing, kExisting, kHardLinked, kSymlinked };
const char* Name(Target t) {
    switch (t) {
        case Target::kMissing:
            return "missing";
        case Target::kExisting:
            return "existing";
        case Target::kHardLinked:
            return "hard-linked";
        case Target::kSymlinked:
            return "symlinked";
    }
    return "";
}

// Makes the target in dir and returns the path to write to.
std::string Prepare(const TempDir& dir, const std::string& name, Target target) {
    const std::string path = dir / name;
    switch (target) {
        case Target::kMissing:
            break;
        case Target::kExisting:
            dir.File(name, "earlier " + name);
            fs::permissions(path, fs::perms(0640));
            break;
        case Target::kHardLinked:
            dir.File(name, "earlier " + name);
            fs::create_hard_link(path, dir / (name + ".link"));
            break;
        case Target::kSymlinked:
            dir.File(name + ".real", "earlier " + name);
            fs::create_symlink(name + ".real", path);
            break;
    }
    return path;
}

TEST(AtomicFile, PutsTheContentInPlaceWhateverStandsThere) {
    for (const bool named : {false, true}) {
        for (const Target target :
             {Target::kMissing, Target::kExisting, Target::kHardLinked, Target::kSymlinked}) {
            SCOPED_TRACE(std::string(Name(target)) + (named ? ", named temporaries" : ""));
            TempDir dir, temporary;
            const Temporaries way(named, temporary.Path());
            const std::string path = Prepare(dir, "out", target);
            auto expected = Snapshot(dir.Path());
            {
                AtomicFile file(path);
                file.Write(std::string(3 << 20, 'x'));  // more than is buffered
                file.Write("new");
                if (!named) {
                    EXPECT_EQ(Snapshot(dir.Path()), expected) << "nothing shows before the commit";
                }
                file.Commit();
            }
            const std::string content = Summary(std::string(3 << 20, 'x') + "new");
            for (auto& [name, value] : expected) {
                if (value.rfind("earlier", 0) == 0)
                    value = content;  // every link sees the new content
            }
            if (target == Target::kMissing) expected[path] = content;
            EXPECT_EQ(Snapshot(dir.Path()), expected);
            EXPECT_TRUE(fs::is_empty(temporary.Path()));
            if (target == Target::kExisting) {
                EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
            }
            if (target == Target::kSymlinked) {
                EXPECT_TRUE(fs::is_symlink(path));
            }
        }
    }
}

// The second of two outputs fails as it is put in place: the first gets its earlier content back.
TEST(AtomicFile, AFailedCommitPutsBackTheOutputsBeforeIt) {
    for (const bool named : {false, true}) {
        for (const Target first : {Target::kMissing, Target::kExisting, Target::kHardLinked}) {
            for (const Target second : {Target::kExisting, Target::kHardLinked}) {
                SCOPED_TRACE(std::string(Name(first)) + " then " + Name(second) +
                             (named ? ", named" : ""));
                TempDir dir, temporary;
                const Temporaries way(named, temporary.Path());
                const std::string a = Prepare(dir, "a", first);
                const std::string b = Prepare(dir, "b", second);
                const auto before = Snapshot(dir.Path());
                std::string what;
                {
                    AtomicFile fileA(a), fileB(b);
                    fileA.Write("new a");
                    fileB.Write("new b");
                    AtomicFile::FailCommitOfForTesting(b);
                    try {
                        AtomicFile* const both[] = {&fileA, &fileB};
                        AtomicFile::CommitAll(both, AtomicFile::AfterCommit::kReleaseStops);
                    } catch (const FileError& e) {
                        what = e.Path() + ": " + e.What() + ": " + e.Reason() + " / " + e.Message();
                    }
                    AtomicFile::FailCommitOfForTesting("");
                }
                EXPECT_EQ(what, b + ": write error: No space left on device / Stream write error");
                EXPECT_EQ(Snapshot(dir.Path()), before);
                EXPECT_TRUE(fs::is_empty(temporary.Path()));
            }
        }
    }
}

// A stop, or any signal that would end the process, that comes while the files are put in place
// takes them back before it acts; one that is ignored changes nothing. The signal is held here
// beforehand, so that it stays pending throughout.
TEST(AtomicFile, AStopDuringTheCommitTakesTheFilesBack) {
    for (const int signal : {SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGRTMIN + 1}) {
        for (const bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (ignored ? ", ignored" : ", default"));
            TempDir dir, temporary;
            const Temporaries way(false, temporary.Path());
            const std::string a = Prepare(dir, "a", Target::kExisting);
            const std::string b = Prepare(dir, "b", Target::kMissing);
            const auto before = Snapshot(dir.Path());

            sigset_t one, previous;
            ::sigemptyset(&one);
            ::sigaddset(&one, signal);
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &one, &previous), 0);
            const auto action = ::signal(signal, ignored ? SIG_IGN : SIG_DFL);
            ::raise(signal);
            std::string what;
            {
                AtomicFile fileA(a), fileB(b);
                fileA.Write("new a");
                fileB.Write("new b");
                try {
                    AtomicFile* const both[] = {&fileA, &fileB};
                    AtomicFile::CommitAll(both, AtomicFile::AfterCommit::kReleaseStops);
                } catch (const FileError& e) {
                    what = e.What() + ": " + e.Reason();
                }
            }
            // The pending signal goes unseen: ignored, then let go.
            ::signal(signal, SIG_IGN);
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            ::signal(signal, action);

            if (ignored) {
                EXPECT_EQ(what, "");
                EXPECT_EQ(Slurp(a), "new a");
                EXPECT_EQ(Slurp(b), "new b");
            } else {
                EXPECT_EQ(what, "write error: stopped by a signal");
                EXPECT_EQ(Snapshot(dir.Path()), before);
            }
            EXPECT_TRUE(fs::is_empty(temporary.Path()));
        }
    }
}

// The names of this process's descriptors write to the descriptor itself: appended where it
// appends, on the same file, and only at commit.
TEST(AtomicFile, WritesToTheDescriptorThatItsNameStandsFor) {
    TempDir dir;
    const std::string log = dir.File("log", "earlier lines\n");
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        EXPECT_EQ(AtomicFile::DescriptorNamedBy(name), fd);
        AtomicFile file(name);
        EXPECT_EQ(file.StreamDescriptor(), fd);
        file.Write(name + "\n");
        EXPECT_EQ(Slurp(log).find(name), std::string::npos);
        file.Commit();
    }
    ::close(fd);
    EXPECT_EQ(Slurp(log), "earlier lines\n/dev/fd/" + std::to_string(fd) + "\n/proc/self/fd/" +
                              std::to_string(fd) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);

    // A descriptor that is not open, or open for reading only, is refused.
    const int reading = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    for (const int bad : {reading, 1000}) {
        const std::string name = "/dev/fd/" + std::to_string(bad);
        try {
            AtomicFile file(name);
            ADD_FAILURE() << name << " was taken";
        } catch (const FileError& e) {
            EXPECT_EQ(e.Message(), "Cannot create file " + name);
            EXPECT_EQ(e.Reason(), "Bad file descriptor");
            EXPECT_EQ(e.Error(), EBADF);
        }
    }
    ::close(reading);
    EXPECT_FALSE(AtomicFile::DescriptorNamedBy(log).has_value());
}

// Two spellings of one file, existing or not yet, have one identity.
TEST(AtomicFile, IdentityFollowsTheFileNotItsSpelling) {
    TempDir dir;
    dir.File("in", "x");
    fs::create_symlink("in", dir / "link");
    fs::create_hard_link(dir / "in", dir / "hard");
    FileIdentity in;
    ASSERT_TRUE(IdentityOfExisting(dir / "in", in));
    for (const char* name : {"in", "./in", "link", "hard"}) {
        const AtomicFile file(dir.Path() + name);
        EXPECT_EQ(file.Identity(), in) << name;
    }
    EXPECT_EQ(AtomicFile(dir / "new").Identity(), AtomicFile(dir.Path() + "./new").Identity());
    EXPECT_NE(AtomicFile(dir / "new").Identity(), AtomicFile(dir / "other").Identity());
    EXPECT_NE(AtomicFile(dir / "new").Identity(), in);
}

}  // namespace
}  // namespace bytedist
