#pragma once
// The command's options: what a command line asks for, read and checked before anything is read
// or written, and the help that describes them.

#include <QCommandLineParser>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "report/report.h"
#include "run/analysis_run.h"
#include "stats/count_shares.h"
#include "stats/entropy_profile.h"

namespace bytedist::command {

inline constexpr int kDefaultPairMapCell = 2;
inline constexpr int kMaxCommandCell = 8;

inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> output;
    std::optional<std::string> tables;
    std::optional<std::string> json;
    std::optional<std::string> profile;
    ProfileBlocks blocks;
    bool summary = false;
    bool compare = false;
    TableSet kinds{kAllTables.begin(), kAllTables.end()};
    std::optional<std::size_t> top;  // entries per table and file; all in the CSV without it
    SharesDrawn shares = SharesDrawn::kAccumulated;
    int scale = 100;
    int width = kDefaultPictureWidth;
    int height = kDefaultPictureHeight;
    bool help = false;
    bool version = false;
    bool window = false;  // open the window with the files instead
    // The pair maps' picture, and the side of a map's cell in pixels.
    std::optional<std::string> pairMap;
    int cell = kDefaultPairMapCell;
    // --find: the pattern, and how many of its offsets to list per file at most.
    std::optional<std::vector<std::uint8_t>> find;
    std::uint64_t maxCount = std::numeric_limits<std::uint64_t>::max();
};

// A command line that asks for what cannot be done: nothing is read or written; the message is
// followed by a pointer to --help.
class UsageError : public Exception {
    using Exception::Exception;
};

// The options of the command line in arguments (argv as QStrings), with the files as bytes;
// UsageError for what cannot be done. parser keeps what --help describes.
Options ParseOptions(const QStringList& arguments, QCommandLineParser& parser);

// --help: the usage, the options and what follows them.
std::string HelpText(const QCommandLineParser& parser);

// The files as paths from the root: the window's file dialog changes the process's current
// folder, after which a relative name would find another file or none.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files);

// Whether the profile is drawn rather than listed: its file ends in .png or .bmp, in any case.
bool IsPictureName(const std::string& name);

}  // namespace bytedist::command
