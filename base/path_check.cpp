/*
 * Sorts a path by a single stat call, saving errno at once and counting three of its values as
 * nothing there, the rest as failure.
 */
#include "base/path_check.h"

#include <sys/stat.h>

#include <cerrno>

namespace bytedist {

PathCheck CheckPath(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP;
        return {missing ? PathKind::kMissing : PathKind::kFailed, error};
    }
    return {S_ISREG(info.st_mode) ? PathKind::kOrdinaryFile : PathKind::kOther, 0};
}

}  // namespace bytedist
