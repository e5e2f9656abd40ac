#pragma once
// Temporary files of the outputs: unnamed where the file system allows it, else named ones that
// a handler of every signal that ends the process removes should the process be stopped.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace bytedist {

// A name in the file system that this process made and removes: when destroyed, unless Keep()
// was called. It is registered for the signal handler before it is created, and stays registered
// until it is gone.
class TemporaryName {
public:
    explicit TemporaryName(std::string name);
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName();

    const std::string& Name() const { return name_; }
    const char* CStr() const { return name_.c_str(); }
    // The name stays when this goes.
    void Keep() { kept_ = true; }

private:
    std::string name_;
    std::atomic<const char*>* slot_ = nullptr;
    bool kept_ = false;
};

// Every signal whose default action ends the process, SIGKILL aside (it can be neither held nor
// handled): the real-time signals, and all of 1 to 31 but those that are ignored or only pause the
// process by default. The handler that removes the temporary names is installed for each of them
// whose action is still the default when the first name is made.
const std::vector<int>& EndingSignals();

// Whether signal, delivered now, would end the process: its action is the default and that ends
// the process, or it is the handler that removes the temporary names and then ends it.
bool WouldEndProcess(int signal);

// folder/prefix followed by eight random letters and digits.
std::string TemporaryPath(const std::string& folder, const std::string& prefix);

// A file for content that is not in place yet: unnamed where the file system allows it (nothing
// can be left behind, whatever stops the process), else a named one. On failure fd is invalid and
// errno tells why.
struct Temporary {
    UniqueFd fd;
    std::unique_ptr<TemporaryName> name;  // only for a named one
};
Temporary MakeTemporary(const std::string& folder, const std::string& prefix);

// Gives a file a further name in folder: an unnamed file through its descriptor, or an existing
// path. nullptr with errno on failure.
std::unique_ptr<TemporaryName> LinkUnder(const std::string& from, const std::string& folder,
                                         const std::string& prefix, bool follow);

// The name through which an unnamed file can be linked.
std::string DescriptorPath(int fd);

// Where content waits that is not written beside its target: $TMPDIR, else /tmp.
std::string TemporaryFolder();

}  // namespace bytedist
