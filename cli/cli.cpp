#include "cli/cli.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/path_check.h"
#include "base/quote.h"
#include "diagram/pair_map.h"
#include "diagram/pair_map_plot.h"
#include "diagram/profile_plot.h"
#include "platform/filename.h"
#include "png/png.h"
#include "report/report.h"
#include "run/analysis_run.h"
#include "run/option_numbers.h"
#include "stats/figures.h"
#include "stats/find.h"
#include "stats/share.h"

namespace bytedist {

namespace {

constexpr int kDefaultPairMapCell = 2;
constexpr int kMaxCommandCell = 8;

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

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

// "bytedist: <message>" on standard error.
void PrintMessage(const std::string& message) {
    const std::string line = "bytedist: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// "bytedist: <file>: <message>"; the file name as the user gave it, quoted where it would upset
// the terminal or is empty ('').
void PrintError(const std::string& file, const std::string& message) {
    PrintMessage(QuoteName(file) + ": " + message);
}

void PrintFileError(const FileError& error) {
    PrintError(error.Path(), error.What() + ": " + error.Reason());
}

// A block length or step: 1 to 2^32 - 1.
std::uint32_t ParseBlockLength(const QString& text, const char* option) {
    const std::optional<std::uint32_t> value = ParseBlockBytes(text.toStdString());
    if (!value)
        throw UsageError(std::string(option) + " takes a whole number of bytes from 1 to " +
                         std::to_string(std::numeric_limits<std::uint32_t>::max()));
    return *value;
}

// Whether the profile is drawn rather than listed: its file ends in .png or .bmp, in any case.
bool IsPictureName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png" || tail == ".bmp";
}

bool ParseInt(const QString& text, int min, int max, int& value) {
    const std::optional<int> parsed = ParseIntIn(text.toStdString(), min, max);
    if (parsed) value = *parsed;
    return parsed.has_value();
}

// ---------------------------------------------------------------------------------------------
// Command line

const char* const kDescription =
    "Shows how the bytes of files are distributed: the share of every byte value, pair and triple\n"
    "of adjacent bytes, drawn file over file as one diagram. Without arguments it opens its "
    "window;\n"
    "with --window and files it opens the window and draws them there; with files and the other\n"
    "options it works headless and writes the diagram, the tables, the reports and/or the\n"
    "entropy along each file.";

const char* const kEpilogue =
    "\n"
    "\"-\" as a file writes to standard output, as do /dev/stdout and /dev/fd/N (streams).\n"
    "Outputs are written only once every file was analysed, each one complete. A run that does\n"
    "not end with status 0 leaves every named output file as it was: on an error, on Ctrl-C,\n"
    "SIGTERM, SIGHUP or any other signal that ends it but SIGKILL, or when the reader of a\n"
    "stream goes away (as under | head). Streams are written first, the files put in place last.\n"
    "Limits: what a stream has taken cannot be taken back, and the files are put in place one\n"
    "after another, so SIGKILL or a power cut between two of them can leave some new and some\n"
    "old, and hidden temporary files beside them.\n"
    "\n"
    "Exit status:\n"
    "  0  the outputs were written\n"
    "  1  a file could not be read or an output could not be written; no named file changed\n"
    "  2  bad usage; nothing was read or written\n";

// The help text, with the program named as users call it rather than by the path it ran from.
std::string HelpText(const QCommandLineParser& parser) {
    std::string help = parser.helpText().toStdString();
    const std::string usage = "Usage: ";
    const std::size_t options = help.find(" [options]");
    if (help.rfind(usage, 0) == 0 && options != std::string::npos)
        help.replace(usage.size(), options - usage.size(), "bytedist");
    if (!help.empty() && help.back() != '\n') help += '\n';
    return help + kEpilogue;
}

// "byte,pair,triple" or any part of it, each at most once; returned in table order.
TableSet ParseKinds(const QString& text) {
    TableSet kinds;
    for (const QString& word : text.split(',')) {
        const auto* const it = std::find_if(kAllTables.begin(), kAllTables.end(),
                                            [&](Table t) { return word == TableName(t); });
        if (it == kAllTables.end() || std::find(kinds.begin(), kinds.end(), *it) != kinds.end())
            throw UsageError("--kinds takes a list of byte, pair and triple, separated by commas");
        kinds.push_back(*it);
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// A pair map's cell: 1 to kMaxCommandCell pixels a side.
int ParseCell(const QString& text) {
    int cell = 0;
    if (!ParseInt(text, 1, kMaxCommandCell, cell))
        throw UsageError("--cell takes a whole number from 1 to " +
                         std::to_string(kMaxCommandCell));
    return cell;
}

// The pair maps side by side, with the difference map for two files compared: as wide as a
// picture may be at most.
void CheckPairMapWidth(const Options& options) {
    if (!options.pairMap) return;
    const bool difference = options.compare && options.files.size() == 2;
    const int width = LayOutPairMaps(options.files.size(), options.cell, difference).width;
    if (width > kMaxPictureSide)
        throw UsageError("--pair-map: " + std::to_string(options.files.size()) +
                         " maps at --cell " + std::to_string(options.cell) + " would be " +
                         std::to_string(width) + " pixels wide, more than " +
                         std::to_string(kMaxPictureSide) + ": use fewer files or a smaller --cell");
}

// The options taken one by one are valid: whether together they ask for something to do.
void CheckWhatIsAsked(Options& options) {
    if (options.files.empty()) throw UsageError("no files given");
    if (options.compare && options.files.size() < 2)
        throw UsageError("--compare takes two or more files");
    if (options.compare && !options.json) options.summary = true;
    if (!options.output && !options.tables && !options.summary && !options.json &&
        !options.profile && !options.pairMap && !options.find)
        throw UsageError(
            "nothing to write: give --output, --tables, --summary, --json, --profile, --pair-map "
            "or --find");
    CheckPairMapWidth(options);
}

// An option that only shapes one output, and whether that output was asked for.
struct ShapingOption {
    const QCommandLineOption* option;
    const char* output;
    bool asked;
};

// An option that only shapes one output goes with that output, as --max-count with --find.
void CheckShapingOptions(const QCommandLineParser& parser,
                         std::initializer_list<ShapingOption> shaping) {
    for (const ShapingOption& s : shaping) {
        if (parser.isSet(*s.option) && !s.asked)
            throw UsageError("--" + s.option->names().constFirst().toStdString() + " goes with " +
                             s.output);
    }
}

// A whole number from 1 to 2^64 - 1, else nothing.
std::optional<std::uint64_t> ParseCount(const QString& text) {
    return ParsePositiveCount(text.toStdString());
}

void ParseFind(const QCommandLineParser& parser, const QCommandLineOption& find,
               const QCommandLineOption& maxCount, Options& options) {
    if (parser.isSet(find)) {
        options.find = ParsePattern(parser.value(find).toStdString());
        if (!options.find)
            throw UsageError("--find takes 1 to " + std::to_string(kMaxPatternBytes) +
                             " bytes as pairs of hex digits, spaces allowed between bytes");
    }
    if (parser.isSet(maxCount)) {
        if (!options.find) throw UsageError("--max-count goes with --find");
        const std::optional<std::uint64_t> n = ParseCount(parser.value(maxCount));
        if (!n)
            throw UsageError("--max-count takes a whole number from 1 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()));
        options.maxCount = *n;
    }
}

Options ParseOptions(const QStringList& arguments, QCommandLineParser& parser) {
    parser.setApplicationDescription(kDescription);
    // -output reads as --output, as users of other tools type it; -o stays the short form.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption output(
        {"o", "output"},
        "Write the diagram to <file>: PNG if it ends in .png, else BMP (- for standard output).",
        "file");
    const QCommandLineOption tables(
        "tables",
        "Write every non-zero table entry of each file as CSV to <file> (- for standard output): "
        "file,table,index,bytes,count,percent,accumulated.",
        "file");
    const QCommandLineOption profile(
        "profile",
        "Write the entropy along each file to <file>: CSV file,offset,length,entropy_bits, one row "
        "per block (- for standard output), or a picture of every file's profile on one axis if "
        "<file> ends in .png (PNG) or .bmp (BMP), in any case, sized by --size.",
        "file");
    const QCommandLineOption block(
        "block", "With --profile, bytes in a block, 1 to 2^32 - 1 (default 1024).", "n", "1024");
    const QCommandLineOption step("step",
                                  "With --profile, bytes from one block's start to the next, 1 "
                                  "to 2^32 - 1 "
                                  "(default the block length); larger than the block, it samples "
                                  "the file.",
                                  "n");
    const QCommandLineOption summary("summary",
                                     "Print a readable report of each file on standard output.");
    const QCommandLineOption json(
        "json", "Write the report as JSON to <file> (- for standard output).", "file");
    const QCommandLineOption compare(
        "compare",
        "Compare every two files (two or more): Jensen-Shannon divergence and total variation "
        "distance per table; with two files also the entries that differ most. Implies --summary "
        "unless --json is given.");
    const QCommandLineOption kinds("kinds",
                                   "The tables to report, any of byte,pair,triple (default all).",
                                   "list", "byte,pair,triple");
    const QCommandLineOption top(
        "top",
        "Only the <n> entries with the largest counts per table and file, in the CSV and the "
        "reports (default: all in the CSV, 10 in the reports); <n> from 1 to 2^64 - 1, and one "
        "larger than a table lists all of it.",
        "n");
    const QCommandLineOption shares(
        "shares",
        "What the diagram draws: accumulated (default: the float sums of the shares, as the window "
        "draws) or exact (each entry's exact share).",
        "kind", "accumulated");
    const QCommandLineOption scale(
        "scale", "Percentage at the top of the scale, 1 to 100 (default 100).", "n", "100");
    const QCommandLineOption size(
        "size",
        QString("Size of the diagram in pixels, each side 1 to %1 (default %2x%3).")
            .arg(kMaxPictureSide)
            .arg(kDefaultPictureWidth)
            .arg(kDefaultPictureHeight),
        "WxH", QString("%1x%2").arg(kDefaultPictureWidth).arg(kDefaultPictureHeight));
    const QCommandLineOption window(
        "window",
        "Open the window and draw the files in it, as if they had been ticked in its file dialog "
        "(they may lie in different folders); takes no other option.");
    const QCommandLineOption find(
        "find",
        "Write every offset where the bytes <hex> start in each file, overlapping ones included, "
        "as CSV file,offset to standard output: 1 to 256 bytes as two hex digits each (either "
        "case), spaces "
        "allowed between bytes (4d5a90 or \"4d 5a 90\"). Alone, it reads files of any length and "
        "analyses none.",
        "hex");
    const QCommandLineOption maxCount(
        "max-count", "With --find, at most <n> offsets per file, 1 to 2^64 - 1 (default all).",
        "n");
    parser.addOptions({help, version, window, output, tables, summary, json, compare, kinds, top,
                       profile, block, step, find, maxCount, shares, scale, size});
    const QCommandLineOption pairMap(
        "pair-map",
        "Write a map of every pair of adjacent bytes per file to <file>, side by side: first byte "
        "down, second across, black where a pair never occurs, else viridis by the log of its "
        "count; with --compare and two files also the difference of their shares. PNG if <file> "
        "ends in .png, else BMP (- for standard output).",
        "file");
    const QCommandLineOption cell(
        "cell",
        QString("With --pair-map, pixels a side of a pair's cell, 1 to %1 (default %2).")
            .arg(kMaxCommandCell)
            .arg(kDefaultPairMapCell),
        "n", QString::number(kDefaultPairMapCell));
    parser.addOptions({pairMap, cell});
    parser.addPositionalArgument("files", "The files to analyse, drawn in this order.", "FILE...");
    if (!parser.parse(arguments)) throw UsageError(parser.errorText().toStdString());

    Options options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    if (options.help || options.version) return options;
    for (const QString& file : parser.positionalArguments())
        options.files.push_back(FileNameBytes(file));
    if (parser.isSet(window)) {
        // The window has no headless outputs and draws at its own size and scale.
        for (const QString& name : parser.optionNames()) {
            if (!window.names().contains(name))
                throw UsageError("--window takes files only, no other option");
        }
        options.window = true;
        return options;
    }
    if (parser.isSet(output)) options.output = FileNameBytes(parser.value(output));
    if (parser.isSet(tables)) options.tables = FileNameBytes(parser.value(tables));
    if (parser.isSet(json)) options.json = FileNameBytes(parser.value(json));
    if (parser.isSet(profile)) options.profile = FileNameBytes(parser.value(profile));
    options.blocks.block = ParseBlockLength(parser.value(block), "--block");
    options.blocks.step =
        parser.isSet(step) ? ParseBlockLength(parser.value(step), "--step") : options.blocks.block;
    options.summary = parser.isSet(summary);
    options.compare = parser.isSet(compare);
    options.kinds = ParseKinds(parser.value(kinds));
    if (parser.isSet(top)) {
        // Up to the largest count there is; more entries than a table holds list all of them.
        const std::optional<std::uint64_t> n = ParseCount(parser.value(top));
        if (!n)
            throw UsageError("--top takes a whole number from 1 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()));
        options.top = static_cast<std::size_t>(*n);
    }
    ParseFind(parser, find, maxCount, options);
    if (parser.value(shares) == "exact") {
        options.shares = SharesDrawn::kExact;
    } else if (parser.value(shares) != "accumulated") {
        throw UsageError("--shares takes accumulated or exact");
    }
    if (!ParseInt(parser.value(scale), 1, 100, options.scale))
        throw UsageError("--scale takes a whole number from 1 to 100");
    const std::optional<PictureSize> sides =
        ParsePictureSize(parser.value(size).toStdString(), kMaxPictureSide);
    if (!sides)
        throw UsageError("--size takes WIDTHxHEIGHT, each from 1 to " +
                         std::to_string(kMaxPictureSide));
    options.width = sides->width;
    options.height = sides->height;
    if (parser.isSet(pairMap)) options.pairMap = FileNameBytes(parser.value(pairMap));
    options.cell = ParseCell(parser.value(cell));
    CheckShapingOptions(parser, {{&block, "--profile", options.profile.has_value()},
                                 {&step, "--profile", options.profile.has_value()},
                                 {&cell, "--pair-map", options.pairMap.has_value()}});
    CheckWhatIsAsked(options);
    return options;
}

// The files as paths from the root: the window's file dialog changes the process's current
// folder, after which a relative name would find another file or none.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files) {
    std::string current;
    for (std::size_t size = 256; current.empty(); size *= 2) {
        std::vector<char> buffer(size);
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            current = buffer.data();
        } else if (errno != ERANGE) {
            // No current folder to start from (it was removed): the names are kept as given.
            return files;
        }
    }
    std::vector<std::string> absolute;
    absolute.reserve(files.size());
    for (const std::string& file : files)
        absolute.push_back(file.empty() || file.front() == '/' ? file : JoinPath(current, file));
    return absolute;
}

// ---------------------------------------------------------------------------------------------
// Outputs

struct Outputs {
    std::optional<AtomicFile> bmp;
    std::optional<AtomicFile> csv;
    std::optional<AtomicFile> json;
    std::optional<AtomicFile> profile;
    std::optional<AtomicFile> summary;  // standard output
    std::optional<AtomicFile> pairMap;
    std::optional<AtomicFile> find;  // standard output

    // With the option that named each.
    std::vector<std::pair<const char*, AtomicFile*>> All() {
        std::vector<std::pair<const char*, AtomicFile*>> all;
        if (bmp) all.emplace_back("--output", &*bmp);
        if (csv) all.emplace_back("--tables", &*csv);
        if (json) all.emplace_back("--json", &*json);
        if (profile) all.emplace_back("--profile", &*profile);
        if (summary) all.emplace_back("--summary", &*summary);
        if (pairMap) all.emplace_back("--pair-map", &*pairMap);
        if (find) all.emplace_back("--find", &*find);
        return all;
    }
};

void Open(std::optional<AtomicFile>& file, const std::string& path) {
    if (path == "-") {
        file.emplace(AtomicFile::StandardOutput{});
    } else {
        file.emplace(path);
    }
}

bool NamesDescriptor(const std::string& path) {
    return path == "-" || AtomicFile::DescriptorNamedBy(path).has_value();
}

// Opens the output when it is asked for and names a descriptor or not, as `descriptors` says.
void OpenIfNamed(std::optional<AtomicFile>& file, const std::optional<std::string>& path,
                 bool descriptors) {
    if (path && NamesDescriptor(*path) == descriptors) Open(file, *path);
}

// Prepares both outputs, so that one that cannot be written fails before any work. Outputs that
// name a descriptor come first, while this process has opened none of its own that /dev/fd/N
// could be taken for.
void OpenOutputs(const Options& options, Outputs& outputs) {
    if (options.summary) outputs.summary.emplace(AtomicFile::StandardOutput{});
    if (options.find) outputs.find.emplace(AtomicFile::StandardOutput{});
    for (const bool descriptors : {true, false}) {
        OpenIfNamed(outputs.bmp, options.output, descriptors);
        OpenIfNamed(outputs.csv, options.tables, descriptors);
        OpenIfNamed(outputs.json, options.json, descriptors);
        OpenIfNamed(outputs.profile, options.profile, descriptors);
        OpenIfNamed(outputs.pairMap, options.pairMap, descriptors);
    }
    const auto noPictureOnTerminal = [](const AtomicFile& file, const char* option,
                                        const std::string& name) {
        const int fd = file.StreamDescriptor();
        if (fd >= 0 && ::isatty(fd) != 0)
            throw UsageError(std::string(option) + " " + QuoteName(name) +
                             ": will not write a picture to a terminal");
    };
    if (outputs.bmp) noPictureOnTerminal(*outputs.bmp, "--output", *options.output);
    if (outputs.profile && IsPictureName(*options.profile))
        noPictureOnTerminal(*outputs.profile, "--profile", *options.profile);
    if (outputs.pairMap) noPictureOnTerminal(*outputs.pairMap, "--pair-map", *options.pairMap);
    if (outputs.csv) outputs.csv->Write(kTableRowsHeader);
    if (outputs.profile && !IsPictureName(*options.profile))
        outputs.profile->Write(kProfileRowsHeader);
    if (outputs.find) outputs.find->Write(kFindRowsHeader);
}

// Files are compared by what they are, not by how they are spelt: an output that is one of the
// inputs would destroy it, and two outputs in one file would lose one of them.
void CheckOutputsAgainstInputs(const Options& options, Outputs& outputs) {
    const auto all = outputs.All();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i].second->Identity() != all[j].second->Identity()) continue;
            const bool bothStandardOutput = all[i].second->StreamDescriptor() == STDOUT_FILENO ||
                                            all[j].second->StreamDescriptor() == STDOUT_FILENO;
            if (bothStandardOutput) throw UsageError("only one output can go to standard output");
            throw UsageError(std::string(all[i].first) + " and " + all[j].first +
                             " name the same file");
        }
    }
    for (const auto& [option, output] : all) {
        for (const std::string& file : options.files) {
            FileIdentity input;
            if (IdentityOfExisting(file, input) && input == output->Identity())
                throw UsageError(std::string(option) + " " + QuoteName(output->Path()) +
                                 " is the input file " + QuoteName(file));
        }
    }
}

// A typo must not give a silently empty diagram: every file has to be an ordinary file.
bool CheckInputs(const std::vector<std::string>& files) {
    bool ok = true;
    for (const std::string& file : files) {
        const PathCheck check = CheckPath(file);
        if (check.kind == PathKind::kOrdinaryFile) continue;
        PrintError(file, check.kind == PathKind::kOther ? "not an ordinary file"
                                                        : std::strerror(check.error));
        ok = false;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The run

// One line on a terminal that tells which file is being read, and how far for large files.
class ProgressLine {
public:
    explicit ProgressLine(std::size_t count)
        : count_(count), shown_(::isatty(STDERR_FILENO) != 0) {}

    void Starting(std::size_t index, const std::string& path) {
        current_ = path;
        if (shown_) Show(index, "");
    }
    void Reading(std::size_t index, std::uint64_t done, std::uint64_t total) {
        constexpr std::uint64_t kLargeFile = std::uint64_t{64} << 20;  // smaller files take a blink
        if (!shown_ || total < kLargeFile) return;
        Show(index, " " + std::to_string(done >> 20) + "/" + std::to_string(total >> 20) + " MiB");
    }
    // The file being read when an error came; nothing once every file was read.
    const std::optional<std::string>& Current() const { return current_; }
    void Finished() {
        current_.reset();
        if (shown_) std::fputs("\r\033[K", stderr);
    }
    // An error message follows: it starts on a line of its own.
    void Interrupted() const {
        if (shown_ && current_) std::fputs("\n", stderr);
    }

private:
    void Show(std::size_t index, const std::string& tail) const {
        const std::string line = "\r\033[K[" + std::to_string(index + 1) + "/" +
                                 std::to_string(count_) + "] " + QuoteName(*current_) + tail;
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    std::size_t count_;
    bool shown_;
    std::optional<std::string> current_;
};

// An error of the run, on a line of its own: naming the file that was being read, if any.
void PrintRunError(const ProgressLine& progress, const std::string& message) {
    progress.Interrupted();
    if (progress.Current()) {
        PrintError(*progress.Current(), message);
    } else {
        PrintMessage(message);
    }
}

// Where the profile goes as its rows arrive: CSV lines written at once, or the picture's columns.
class ProfileOutput {
public:
    ProfileOutput(const Options& options, AtomicFile& file) : options_(options), file_(file) {
        if (!IsPictureName(*options.profile)) return;
        std::vector<std::string> names;
        std::uint64_t longest = 0;
        for (const std::string& path : options.files) {
            names.push_back(QuoteNameAscii(path));
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            if (!error) longest = std::max<std::uint64_t>(longest, size);
        }
        plot_.emplace(options.width, options.height, std::move(names), longest);
    }

    void Rows(std::size_t index, std::span<const ProfileRow> rows) {
        if (plot_) {
            plot_->Add(index, rows, options_.blocks.step);
        } else {
            file_.Write(ProfileRowsText(options_.files[index], rows));
        }
    }

    // Once every file was read.
    void Finish() {
        if (!plot_) return;
        TBitmap picture;
        plot_->Draw(picture);
        const std::vector<std::uint8_t> bytes = EncodePicture(picture, *options_.profile);
        file_.Write(bytes.data(), bytes.size());
    }

private:
    const Options& options_;
    AtomicFile& file_;
    std::optional<ProfilePlot> plot_;
};

// The length of each file as a run read it, for the search to read the same bytes.
using ReadLengths = std::vector<std::optional<std::uint64_t>>;

// The profile as the only output: each file read for it alone, nothing counted but its blocks.
void ProfileOnly(const Options& options, Outputs& outputs, ProgressLine& progress,
                 ReadLengths& lengths) {
    ProfileOutput out(options, *outputs.profile);
    for (std::size_t index = 0; index < options.files.size(); ++index) {
        const std::string& path = options.files[index];
        progress.Starting(index, path);
        ProfileFile(
            path, options.blocks, [&](std::span<const ProfileRow> rows) { out.Rows(index, rows); },
            {},
            [&](std::uint64_t done, std::uint64_t total) {
                lengths[index] = total;
                progress.Reading(index, done, total);
            });
    }
    progress.Finished();
    out.Finish();
}

// The pair maps' picture, from each file's pairs as the run counted them.
void WritePairMaps(const Options& options, AtomicFile& file,
                   const std::vector<std::vector<std::uint64_t>>& pairs) {
    std::vector<std::string> names;
    for (const std::string& path : options.files) names.push_back(QuoteNameAscii(path));
    TBitmap picture;
    DrawPairMaps(picture, names, pairs, options.cell, options.compare);
    const std::vector<std::uint8_t> bytes = EncodePicture(picture, *options.pairMap);
    file.Write(bytes.data(), bytes.size());
}

// The offsets of the pattern in every file, read for the search alone, into their output, which
// keeps them in its temporary file until every file is done. Files of any length; where a run read
// a file before, only the bytes it read, so that the offsets and the counts are of the same bytes.
void FindInFiles(const Options& options, Outputs& outputs, ProgressLine& progress,
                 const ReadLengths& lengths) {
    for (std::size_t index = 0; index < options.files.size(); ++index) {
        const std::string& path = options.files[index];
        progress.Starting(index, path);
        const std::optional<std::uint64_t> found = FindInPath(
            path, *options.find, options.maxCount,
            [&](std::span<const std::uint64_t> offsets) {
                outputs.find->Write(FindRowsText(path, offsets));
            },
            {},
            [&](std::uint64_t done, std::uint64_t total) { progress.Reading(index, done, total); },
            lengths[index]);
        // Gone or replaced by a folder since the inputs were checked.
        if (!found)
            throw FileError("Cannot open file", path, FileErrorKind::kOpen, std::strerror(ENOENT),
                            ENOENT);
    }
    progress.Finished();
}

// The picture, reports and comparison of a finished run into their outputs.
void WriteResults(const Options& options, Outputs& outputs, const TBitmap& picture,
                  std::vector<FileReport> reports,
                  const std::vector<std::shared_ptr<const FileCounts>>& kept) {
    if (outputs.bmp) {
        const std::vector<std::uint8_t> bytes = EncodePicture(picture, *options.output);
        outputs.bmp->Write(bytes.data(), bytes.size());
    }
    std::vector<Comparison> comparison;
    if (options.compare)
        comparison = CompareAll(kept, options.kinds, options.top.value_or(kSummaryTop));
    if (outputs.json)
        outputs.json->Write(JsonReport(reports, options.compare ? &comparison : nullptr));
    if (outputs.summary) {
        // Names shown as the messages show them, so that none can upset the terminal.
        for (FileReport& report : reports) report.path = QuoteName(report.path);
        outputs.summary->Write(SummaryText(reports, comparison));
    }
}

// The run that counts and draws every file, and the outputs made of it: all but the search.
void RunAndWrite(const Options& options, Outputs& outputs, ProgressLine& progress,
                 ReadLengths& lengths) {
    PercentTables tables;
    TBitmap picture;
    std::vector<FileReport> reports;
    std::vector<std::shared_ptr<const FileCounts>> kept;  // for the comparison only
    const bool reporting = outputs.summary || outputs.json;
    RunObserver observer;
    observer.starting = [&](std::size_t index, const std::string& path) {
        progress.Starting(index, path);
    };
    observer.reading = [&](std::size_t index, std::uint64_t done, std::uint64_t total) {
        lengths[index] = total;
        progress.Reading(index, done, total);
    };
    RunRequest request{options.width, options.height, options.scale, options.files};
    request.shares = options.shares;
    std::vector<std::vector<std::uint64_t>> pairs;  // per file, for the pair maps
    request.counts = outputs.csv || reporting || outputs.pairMap;
    // Only the tables and reports read each file's tables: without them, the run need not put a
    // file into the tables to draw it.
    if (request.counts) {
        observer.analysed = [&](std::size_t, const std::string& path, const PercentTables& t,
                                const std::shared_ptr<const FileCounts>& counts) {
            if (!counts) return;
            if (outputs.csv) {
                WriteTableRows([&](const std::string& row) { outputs.csv->Write(row); }, path,
                               *counts, t, options.kinds, options.top);
            }
            if (reporting)
                reports.push_back(MakeFileReport(path, *counts, &t, options.kinds,
                                                 options.top.value_or(kSummaryTop)));
            if (options.compare) kept.push_back(Compacted(counts));
            if (outputs.pairMap) pairs.push_back(DensePairs(counts->pairs));
        };
    }
    std::optional<ProfileOutput> profileOut;
    ProfileRequest profile;
    if (outputs.profile) {
        profileOut.emplace(options, *outputs.profile);
        profile = {options.blocks, [&](std::size_t index, std::span<const ProfileRow> rows) {
                       profileOut->Rows(index, rows);
                   }};
        request.profile = &profile;
    }
    RunAnalysis(tables, picture, request, observer);
    progress.Finished();
    if (profileOut) profileOut->Finish();
    if (outputs.pairMap) WritePairMaps(options, *outputs.pairMap, pairs);
    WriteResults(options, outputs, picture, std::move(reports), kept);
}

// Without a picture or tables, the profile reads each file for itself; the search always does, so
// that alone it reads files of any length.
void Analyse(const Options& options, Outputs& outputs, ProgressLine& progress) {
    ReadLengths lengths(options.files.size());
    if (outputs.bmp || outputs.csv || outputs.json || outputs.summary || outputs.pairMap) {
        RunAndWrite(options, outputs, progress, lengths);
    } else if (outputs.profile) {
        ProfileOnly(options, outputs, progress, lengths);
    }
    if (outputs.find) FindInFiles(options, outputs, progress, lengths);
}

// The streams first, then the files; the process ends right after, so a stop that comes once
// the files are in place no longer changes the exit status.
void CommitOutputs(Outputs& outputs) {
    std::vector<AtomicFile*> files;
    for (const auto& [option, file] : outputs.All()) files.push_back(file);
    AtomicFile::CommitAll(files, AtomicFile::AfterCommit::kHoldStops);
}

// Opens and checks the outputs, analyses the files and puts the outputs in place; errors are
// reported here, usage errors thrown.
int Run(const Options& options) {
    Outputs outputs;
    try {
        OpenOutputs(options, outputs);
    } catch (const FileError& e) {
        PrintFileError(e);
        return kExitError;
    }
    CheckOutputsAgainstInputs(options, outputs);
    if (!CheckInputs(options.files)) return kExitError;

    ProgressLine progress(options.files.size());
    try {
        Analyse(options, outputs, progress);
        CommitOutputs(outputs);
    } catch (const FileError& e) {
        progress.Interrupted();
        PrintFileError(e);
        return kExitError;
    } catch (const EFileTooShort& e) {
        progress.Interrupted();
        PrintError(e.Path(), e.Reason());
        return kExitError;
    } catch (const std::bad_alloc&) {
        PrintRunError(progress, "out of memory");
        return kExitError;
    } catch (const std::exception& e) {
        PrintRunError(progress, e.what());
        return kExitError;
    }
    return 0;
}

}  // namespace

int RunCommandLine(int argc, char** argv, const OpenWindow& openWindow) {
    // No QCoreApplication: nothing here needs one, and it would open descriptors of its own that
    // /dev/fd/N could then be mistaken for.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << FileNameQString(argv[i]);
    QCommandLineParser parser;
    try {
        const Options options = ParseOptions(arguments, parser);
        if (options.help) {
            const std::string help = HelpText(parser);
            std::fwrite(help.data(), 1, help.size(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("bytedist %s\n", BYTEDIST_VERSION);
            return 0;
        }
        if (options.window) return openWindow(AbsolutePaths(options.files));
        return Run(options);
    } catch (const UsageError& e) {
        PrintMessage(std::string(e.what()) + " (see bytedist --help)");
        return kExitUsage;
    }
}

}  // namespace bytedist
