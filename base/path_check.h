#pragma once
// What a path names, asked before opening it: opening a FIFO blocks and opening a device may act
// on it, so only an ordinary file is ever opened for reading.

#include <string>

namespace bytedist {

enum class PathKind {
    kOrdinaryFile,
    kOther,    // a folder, FIFO, device or socket
    kMissing,  // nothing there: no such name, a non-folder on the way, or a loop of links
    kFailed,   // the lookup failed otherwise (no permission to search a folder, I/O error, ...)
};

struct PathCheck {
    PathKind kind = PathKind::kFailed;
    int error = 0;  // errno of a failed lookup (kMissing, kFailed); 0 otherwise
};

// Looks up path with stat(2), following symbolic links.
PathCheck CheckPath(const std::string& path);

}  // namespace bytedist
