#pragma once
// A file that replaces its target only once everything has been written: until Commit() the
// target keeps its earlier content, and a failure leaves no half-written file behind.

#include <cstddef>
#include <string>

namespace bytedist {

class AtomicFile {
public:
    // Prepares a temporary file beside path (bytes of the file name, as the system takes them),
    // with the permission bits (and, where allowed, the owner) of the file it will replace.
    // Where the folder takes no new file or forbids replacing (read-only or sticky folders) but
    // the existing file may be written, the content is copied into that file at Commit instead.
    // Symbolic links are followed: the file they lead to is replaced, not the link. Throws
    // Exception "Cannot create file <path>" when the target exists and is not an ordinary file we
    // may write, when links loop, or when its folder does not take a new file.
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Throws Exception "Stream write error" when the bytes cannot be written.
    void Write(const void* data, std::size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Writes out and flushes to disk whatever is still buffered; "Stream write error" on
    // failure. Finishing every file first leaves only the renames for the moment they must all
    // succeed together.
    void Finish();
    // Finishes and puts the file in place of the target; "Stream write error" on failure.
    void Commit();

private:
    void Flush();
    void CopyIntoTarget();

    std::string target_;
    std::string directory_;
    std::string temporary_;
    int fd_ = -1;
    // The target is written in place at the end (truncated, then copied into) because no file
    // can be made, or none can replace it, in its folder.
    bool copyInto_ = false;
    bool finished_ = false;
    std::string buffer_;
};

}  // namespace bytedist
