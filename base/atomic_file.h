#pragma once
// An output that is complete or untouched. Everything written waits in a temporary file; only
// Commit (or CommitAll, for several outputs at once) puts it in place, and a failure at any point
// leaves every earlier file as it was and no temporary file behind.
//
// Three ways, chosen when the output is opened:
//  - Replace: the content goes to an unnamed file (O_TMPFILE) in the target's folder, which is
//    linked under a temporary name and renamed over the target at commit. Where the file system
//    has no unnamed files, a named temporary file is used instead, removed by the handler of
//    every signal that ends the process (SIGKILL aside) should the process be stopped.
//  - Rewrite in place: where the target exists but its folder takes no new file or forbids
//    replacing it (a sticky folder), or where the target has further hard links that must keep
//    seeing it. The new content and a copy of the old one wait in unnamed files in the temporary
//    folder; the target's space is reserved before it is overwritten, and a failure while it is
//    overwritten puts the old content back. Should even that fail, the copy of the old content
//    is linked into the temporary folder and its name given in the error.
//  - Stream: "-" (AtomicFile::StandardOutput) and the names of this process's own descriptors
//    (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) write to that descriptor itself,
//    never reopened or replaced, and only at commit.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace bytedist {

// What an output or input names, so that two spellings of one file compare equal: the device
// and inode of an existing file (or of the descriptor written to); for a file that does not
// exist yet, the device and inode of its folder with its name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file

    bool operator==(const FileIdentity&) const = default;
};

// The identity of an existing file, links followed; false when it cannot be looked up.
bool IdentityOfExisting(const std::string& path, FileIdentity& identity);

class AtomicFile {
public:
    struct StandardOutput {};

    // Prepares the output for path (bytes of the file name, as the system takes them). Symbolic
    // links are followed: the file they lead to is replaced, not the link. A replaced file keeps
    // its permission bits and, where allowed, its owner. Throws FileError "Cannot create file
    // <path>" when the target exists and is not an ordinary file we may write, when links loop,
    // when its folder does not take a new file, or when a descriptor named is not open for
    // writing.
    explicit AtomicFile(const std::string& path);
    // Standard output, named "-" in messages.
    explicit AtomicFile(StandardOutput /*unused*/);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // FileError "Stream write error" when the bytes cannot be written.
    void Write(const void* data, std::size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }

    // Puts the content in place; FileError "Stream write error" on failure, the target then
    // as it was.
    void Commit();

    // What becomes of the signals held by CommitAll once it has put every output in place.
    enum class AfterCommit {
        kReleaseStops,  // a stop held meanwhile acts now, as it would have
        kHoldStops,     // held for good: a process that ends right after then ends with the
                        // outputs complete, whatever comes in between
    };

    // Puts every output in place, or none: all are complete and their space reserved before the
    // first is put in place, and should a later one fail, those already in place get their
    // earlier content back. Streams go first, since what a stream has taken cannot be taken back:
    // a stream that fails, or a stop while it is written, leaves every file as it was. Every
    // signal that can be held is held while the files are put in place; SIGINT, SIGTERM or SIGHUP
    // that came meanwhile (and is not ignored), or any other signal that would end the process,
    // takes them back again and throws before it acts. The first failure is thrown.
    static void CommitAll(std::span<AtomicFile* const> files, AfterCommit after);

    // The descriptor of this process that path names (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
    // links followed; nothing for any other path.
    static std::optional<int> DescriptorNamedBy(const std::string& path);

    // For tests: putting the output of this path in place fails with "No space left on device",
    // as if the disk filled up just then: a replacing output before its rename, a rewritten one
    // once its new content is in the target, a stream before it is written. Empty to stop.
    static void FailCommitOfForTesting(const std::string& path);

    const std::string& Path() const;
    const FileIdentity& Identity() const;
    // The descriptor a stream writes to; -1 for a file.
    int StreamDescriptor() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bytedist
