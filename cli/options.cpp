/*
 * Turns the command line into an Options value, or throws UsageError before an input or output is
 * opened. ParseOptions declares the options on the caller's parser, lets it split the arguments,
 * then converts each value with a small helper that throws its own message. The checks that span
 * several options run last, because they look at the filled Options rather than at the text.
 * HelpText reads the same parser, so it describes the options only after ParseOptions has declared
 * them. AbsolutePaths stands apart: it needs only the file names and the process's current folder.
 */
#include "cli/options.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <initializer_list>

#include "base/quote.h"
#include "diagram/pair_map_plot.h"
#include "platform/filename.h"
#include "run/option_numbers.h"
#include "stats/find.h"

namespace bytedist::command {

// Looks at the last four bytes only, so "run.PNG" and a file called just ".png" both count, while
// "png" is too short. OpenOutputs relies on the same answer to choose between CSV header rows and
// a picture, so a change here changes both.
bool IsPictureName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // tolower is undefined for negative values, and a plain char from a non-ASCII name can be
    // negative, hence the step through unsigned char.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png" || tail == ".bmp";
}

namespace {

// A block length or step: 1 to 2^32 - 1.
std::uint32_t ParseBlockLength(const QString& text, const char* option) {
    // --block and --step share this range, and option only puts the right name into the message.
    const std::optional<std::uint32_t> value = ParseBlockBytes(text.toStdString());
    if (!value)
        throw UsageError(std::string(option) + " takes a whole number of bytes from 1 to " +
                         std::to_string(std::numeric_limits<std::uint32_t>::max()));
    return *value;
}

// Returns whether text is a whole number from min to max. On failure value keeps what it held, so
// a default in it survives.
bool ParseInt(const QString& text, int min, int max, int& value) {
    const std::optional<int> parsed = ParseIntIn(text.toStdString(), min, max);
    if (parsed) value = *parsed;
    return parsed.has_value();
}

const char* const kDescription =
    "Shows how the bytes of files are distributed: the share of every byte value, pair and triple\n"
    "of adjacent bytes, drawn file over file as one diagram. Without arguments it opens its "
    "window;\n"
    "with --window and files it opens the window and draws them there; with files and the other\n"
    "options it works headless and writes the diagram, the tables, the reports and/or the\n"
    "entropy along each file.";

// HelpText appends this after the parser's own text, since the parser is given only the
// description that goes above the options.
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

// "byte,pair,triple" or any part of it, each at most once; returned in table order.
TableSet ParseKinds(const QString& text) {
    // Splitting keeps empty parts, so "byte,,pair", a trailing comma and an empty list each yield
    // a word that matches no table and are refused.
    TableSet kinds;
    for (const QString& word : text.split(',')) {
        const auto* const it = std::find_if(kAllTables.begin(), kAllTables.end(),
                                            [&](Table t) { return word == TableName(t); });
        // The second test refuses a table named twice: "byte,byte" fails at its second word.
        if (it == kAllTables.end() || std::find(kinds.begin(), kinds.end(), *it) != kinds.end())
            throw UsageError("--kinds takes a list of byte, pair and triple, separated by commas");
        kinds.push_back(*it);
    }
    // The order typed does not matter: "triple,byte" comes back as byte, then triple.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// A pair map's cell: 1 to kMaxCommandCell pixels a side.
int ParseCell(const QString& text) {
    // This 0 is never returned: ParseInt either replaces it with a value from 1 up or the function
    // throws.
    int cell = 0;
    if (!ParseInt(text, 1, kMaxCommandCell, cell))
        throw UsageError("--cell takes a whole number from 1 to " +
                         std::to_string(kMaxCommandCell));
    return cell;
}

// The pair maps side by side, with the difference map for two files compared: as wide as a
// picture may be at most.
void CheckPairMapWidth(const Options& options) {
    // Without --pair-map no width limit applies, however many files are given.
    if (!options.pairMap) return;
    // The difference map exists for exactly two files. With three or more, --compare adds no map
    // and so no width.
    const bool difference = options.compare && options.files.size() == 2;
    // The layout depends only on the number of files, the cell and the difference map, so a
    // picture that is too wide is refused before a file is read.
    const int width = LayOutPairMaps(options.files.size(), options.cell, difference).width;
    if (width > kMaxPictureSide)
        throw UsageError("--pair-map: " + std::to_string(options.files.size()) +
                         " maps at --cell " + std::to_string(options.cell) + " would be " +
                         std::to_string(width) + " pixels wide, more than " +
                         std::to_string(kMaxPictureSide) + ": use fewer files or a smaller --cell");
}

// The options taken one by one are valid: whether together they ask for something to do.
void CheckWhatIsAsked(Options& options) {
    // Comes first, so a command line with neither files nor outputs is told about the files.
    if (options.files.empty()) throw UsageError("no files given");
    if (options.compare && options.files.size() < 2)
        throw UsageError("--compare takes two or more files");
    // Has to precede the test for something to write: "--compare a b" alone passes that test
    // because summary is turned on here. The summary takes standard output, so --compare without
    // --json cannot be combined with another output sent to "-".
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
    // Not owned: it points at an option that is local to ParseOptions, which outlives the check.
    const QCommandLineOption* option;
    const char* output;
    bool asked;
};

// An option that only shapes one output goes with that output, as --max-count with --find.
void CheckShapingOptions(const QCommandLineParser& parser,
                         std::initializer_list<ShapingOption> shaping) {
    for (const ShapingOption& s : shaping) {
        // isSet is true only for an option the user typed. The defaults of --block and --cell
        // therefore do not trip this, but "--block 512" without --profile does.
        if (parser.isSet(*s.option) && !s.asked)
            throw UsageError("--" + s.option->names().constFirst().toStdString() + " goes with " +
                             s.output);
    }
}

// A whole number from 1 to 2^64 - 1, else nothing.
std::optional<std::uint64_t> ParseCount(const QString& text) {
    return ParsePositiveCount(text.toStdString());
}

// Fills options.find and options.maxCount. Without --max-count the latter stays at the largest
// 64-bit number, which means no limit in practice.
void ParseFind(const QCommandLineParser& parser, const QCommandLineOption& find,
               const QCommandLineOption& maxCount, Options& options) {
    if (parser.isSet(find)) {
        options.find = ParsePattern(parser.value(find).toStdString());
        if (!options.find)
            throw UsageError("--find takes 1 to " + std::to_string(kMaxPatternBytes) +
                             " bytes as pairs of hex digits, spaces allowed between bytes");
    }
    if (parser.isSet(maxCount)) {
        // Tests the parsed pattern, so --find has to be handled above; the order of the two
        // options on the command line makes no difference.
        if (!options.find) throw UsageError("--max-count goes with --find");
        const std::optional<std::uint64_t> n = ParseCount(parser.value(maxCount));
        if (!n)
            throw UsageError("--max-count takes a whole number from 1 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()));
        options.maxCount = *n;
    }
}

}  // namespace

// The help text, with the program named as users call it rather than by the path it ran from.
std::string HelpText(const QCommandLineParser& parser) {
    // The parser's text starts with the path the program was run by. For "Usage: ./build/bytedist
    // [options]" the name begins at 7 and " [options]" is found at 23, so 16 characters are
    // replaced by "bytedist".
    std::string help = parser.helpText().toStdString();
    const std::string usage = "Usage: ";
    const std::size_t options = help.find(" [options]");
    // The first test holds only if the text begins with "Usage: ". If either mark is absent, as in
    // a translated text, the help is left as the parser made it.
    if (help.rfind(usage, 0) == 0 && options != std::string::npos)
        help.replace(usage.size(), options - usage.size(), "bytedist");
    if (!help.empty() && help.back() != '\n') help += '\n';
    return help + kEpilogue;
}

// The steps depend on their order: declare, parse, answer --help and --version, settle --window,
// convert the values, then check them together. The first problem found is thrown, so a user sees
// one message at a time.
Options ParseOptions(const QStringList& arguments, QCommandLineParser& parser) {
    parser.setApplicationDescription(kDescription);
    // -output reads as --output, as users of other tools type it; -o stays the short form.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Help and version are declared as ordinary options, so the parser prints nothing and does not
    // exit; they only set flags for the caller.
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
    // The default is text because parser.value returns it when the option is absent, so it passes
    // through the same parsing as a typed value. The defaults of --kinds, --shares, --scale,
    // --size and --cell work alike.
    const QCommandLineOption block(
        "block", "With --profile, bytes in a block, 1 to 2^32 - 1 (default 1024).", "n", "1024");
    // Has no default value here because it depends on --block, which is known only after parsing.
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
    // The help lists the options in the order they are added, so a new option's place here is its
    // place there.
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
    // Unlike process, parse returns false on an unknown option or a missing value instead of
    // ending the program, which lets the error become a UsageError with its own exit status.
    if (!parser.parse(arguments)) throw UsageError(parser.errorText().toStdString());

    Options options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // Returns before any value is checked, so "--help --scale 900" still shows the help and no
    // files are needed. The other fields hold their defaults, so a caller has to look at these two
    // flags first.
    if (options.help || options.version) return options;
    for (const QString& file : parser.positionalArguments())
        options.files.push_back(FileNameBytes(file));
    if (parser.isSet(window)) {
        // The window has no headless outputs and draws at its own size and scale.
        for (const QString& name : parser.optionNames()) {
            // optionNames holds only what the user typed, not defaults, so any name other than
            // window's own is an extra option.
            if (!window.names().contains(name))
                throw UsageError("--window takes files only, no other option");
        }
        // The early return leaves the remaining fields at their defaults and skips the checks for
        // headless runs, such as having something to write.
        options.window = true;
        return options;
    }
    // An option that is absent leaves its optional empty, and that is how later code tells that
    // the output was not asked for.
    if (parser.isSet(output)) options.output = FileNameBytes(parser.value(output));
    if (parser.isSet(tables)) options.tables = FileNameBytes(parser.value(tables));
    if (parser.isSet(json)) options.json = FileNameBytes(parser.value(json));
    if (parser.isSet(profile)) options.profile = FileNameBytes(parser.value(profile));
    options.blocks.block = ParseBlockLength(parser.value(block), "--block");
    // "--block 4096" alone gives a step of 4096, so blocks lie end to end. With "--step 1024" each
    // block shares 3072 bytes with the next, and with "--step 8192" every second 4096 bytes are
    // skipped.
    options.blocks.step =
        parser.isSet(step) ? ParseBlockLength(parser.value(step), "--step") : options.blocks.block;
    options.summary = parser.isSet(summary);
    options.compare = parser.isSet(compare);
    options.kinds = ParseKinds(parser.value(kinds));
    // Left empty when absent rather than given a number, because the CSV and the reports have
    // different defaults.
    if (parser.isSet(top)) {
        // Up to the largest count there is; more entries than a table holds list all of them.
        const std::optional<std::uint64_t> n = ParseCount(parser.value(top));
        if (!n)
            throw UsageError("--top takes a whole number from 1 to " +
                             std::to_string(std::numeric_limits<std::uint64_t>::max()));
        options.top = static_cast<std::size_t>(*n);
    }
    ParseFind(parser, find, maxCount, options);
    // The match is exact, so "Exact" is refused. "accumulated" needs no assignment, as Options
    // starts with it.
    if (parser.value(shares) == "exact") {
        options.shares = SharesDrawn::kExact;
    } else if (parser.value(shares) != "accumulated") {
        throw UsageError("--shares takes accumulated or exact");
    }
    // Writes straight into options.scale; the text "100" arrives here when the option is absent.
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
    // Runs once the outputs are stored, because asked is read from them. A bad value is thus
    // reported first: "--block 0" without --profile complains about the range, not about the
    // missing option.
    CheckShapingOptions(parser, {{&block, "--profile", options.profile.has_value()},
                                 {&step, "--profile", options.profile.has_value()},
                                 {&cell, "--pair-map", options.pairMap.has_value()}});
    // Last, since it needs every output, the file list and the cell, and may still turn summary
    // on.
    CheckWhatIsAsked(options);
    return options;
}

// Keeps the number and order of the names.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files) {
    std::string current;
    // getcwd fails with ERANGE when the path and its ending null do not fit, and the buffer then
    // doubles: a 300-byte path fails at 256 and fits at 512. Success leaves current non-empty,
    // which ends the loop.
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
    // An empty name is kept as it is, since joining it would turn it into the current folder, a
    // different thing from what the user gave.
    for (const std::string& file : files)
        absolute.push_back(file.empty() || file.front() == '/' ? file : JoinPath(current, file));
    return absolute;
}

}  // namespace bytedist::command
