#pragma once
// Permission bits do not bind root, so checks of refused access run in a child process that
// drops to an unprivileged user first (when we are root; otherwise it runs as we are).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace bytedist::test_support {

inline constexpr uid_t kNobody = 65534;

// Runs check in a child process and returns its result (0 meaning success), or -1 when the child
// could not drop its privileges or did not end normally. Whatever the child changes in memory
// stays in the child.
inline int RunUnprivileged(const std::function<int()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(255);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace bytedist::test_support
