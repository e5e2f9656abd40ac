#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/filename.h"
#include "diagram/bmp.h"
#include "base/atomic_file.h"
#include "base/errors.h"
#include "run/analysis_run.h"

namespace bytedist {

namespace {

constexpr int kDefaultWidth = 969;  // the image's designed size in the main window
constexpr int kDefaultHeight = 449;
constexpr int kMaxSide = 16384;

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> output;
    std::optional<std::string> tables;
    int scale = 100;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
};

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

void PrintError(const std::string& subject, const std::string& message) {
    std::string line = "bytedist: ";
    if (!subject.empty()) line += subject + ": ";
    line += message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool ParseInt(const QString& text, int min, int max, int& value) {
    const std::string s = text.toStdString();
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() && end == s.data() + s.size() && value >= min && value <= max;
}

// CSV field: quoted when it holds a comma, a quote or a line break; quotes doubled. The bytes of
// the file name are written as they are.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void WriteTableRows(AtomicFile& csv, const std::string& file, const char* name, std::span<const float> table,
                    const TouchRecord* touched) {
    const std::string prefix = CsvField(file) + "," + name + ",";
    char number[64];
    auto row = [&](std::size_t i) {
        const float v = table[i];
        if (v == 0.0f) return;
        std::string line = prefix;
        auto r = std::to_chars(number, number + sizeof number, i);
        line.append(number, r.ptr);
        line += ',';
        r = std::to_chars(number, number + sizeof number, v);  // shortest text that reads back exactly
        line.append(number, r.ptr);
        line += '\n';
        csv.Write(line);
    };
    if (touched == nullptr || touched->All()) {
        for (std::size_t i = 0; i < table.size(); ++i) row(i);
    } else {
        for (std::uint32_t i : touched->Listed()) row(i);
    }
}

Options ParseOptions(const QStringList& arguments, QCommandLineParser& parser) {
    parser.setApplicationDescription(
        "Shows how the bytes of files are distributed: the share of every byte value, pair and triple\n"
        "of adjacent bytes, drawn file over file as one diagram. Without arguments it opens its window;\n"
        "with files it works headless and writes the diagram and/or the tables.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption output({"o", "output"}, "Write the diagram as a BMP file to <file>.", "file");
    const QCommandLineOption tables("tables", "Write every non-zero table entry of each file as CSV to <file>.", "file");
    const QCommandLineOption scale("scale", "Percentage at the top of the scale, 1 to 100 (default 100).", "n", "100");
    const QCommandLineOption size("size", "Size of the diagram in pixels (default 969x449).", "WxH", "969x449");
    parser.addOptions({output, tables, scale, size});
    parser.addPositionalArgument("files", "The files to analyse, drawn in this order.", "FILE...");
    if (!parser.parse(arguments)) throw UsageError(parser.errorText().toStdString());

    Options options;
    if (parser.isSet("help") || parser.isSet("version")) return options;
    for (const QString& file : parser.positionalArguments()) options.files.push_back(FileNameBytes(file));
    if (parser.isSet(output)) options.output = FileNameBytes(parser.value(output));
    if (parser.isSet(tables)) options.tables = FileNameBytes(parser.value(tables));
    if (!ParseInt(parser.value(scale), 1, 100, options.scale))
        throw UsageError("--scale takes a whole number from 1 to 100");
    const QStringList sides = parser.value(size).split('x');
    if (sides.size() != 2 || !ParseInt(sides[0], 1, kMaxSide, options.width) ||
        !ParseInt(sides[1], 1, kMaxSide, options.height))
        throw UsageError("--size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxSide));
    if (options.files.empty()) throw UsageError("no files given");
    if (!options.output && !options.tables) throw UsageError("nothing to write: give --output and/or --tables");
    if (options.output && options.tables && *options.output == *options.tables)
        throw UsageError("--output and --tables name the same file");
    return options;
}

// A typo must not give a silently empty diagram: every file has to be an ordinary file.
bool CheckFiles(const std::vector<std::string>& files) {
    bool ok = true;
    for (const std::string& file : files) {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) {
            PrintError(file, std::strerror(errno));
            ok = false;
        } else if (!S_ISREG(info.st_mode)) {
            PrintError(file, "not an ordinary file");
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int RunHeadless(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("bytedist");
    QCoreApplication::setApplicationVersion(BYTEDIST_VERSION);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << FileNameQString(argv[i]);
    QCommandLineParser parser;
    Options options;
    try {
        options = ParseOptions(arguments, parser);
    } catch (const UsageError& e) {
        PrintError("", std::string(e.what()) + " (see bytedist --help)");
        return 2;
    }
    if (parser.isSet("help")) {
        QString help = parser.helpText();
        if (!help.endsWith('\n')) help += '\n';
        std::fputs(help.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet("version")) {
        std::printf("bytedist %s\n", BYTEDIST_VERSION);
        return 0;
    }
    if (!CheckFiles(options.files)) return 1;

    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    const std::size_t count = options.files.size();
    std::string current;
    try {
        // Both files are prepared first, so a path that cannot be written fails before the work,
        // and put in place only once the whole run has succeeded.
        std::optional<AtomicFile> bmp;
        if (options.output) bmp.emplace(*options.output);
        std::optional<AtomicFile> csv;
        if (options.tables) {
            csv.emplace(*options.tables);
            csv->Write("file,table,index,percent\n");
        }
        PercentTables tables;
        TBitmap picture;
        RunObserver observer;
        observer.starting = [&](std::size_t index, const std::string& path) {
            current = path;
            if (terminal) std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, count, path.c_str());
        };
        if (terminal) {
            observer.reading = [&](std::size_t index, std::uint64_t done, std::uint64_t total) {
                if (total >= (std::uint64_t{64} << 20))
                    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s %llu/%llu MiB", index + 1, count, current.c_str(),
                                 static_cast<unsigned long long>(done >> 20),
                                 static_cast<unsigned long long>(total >> 20));
            };
        }
        if (csv) {
            observer.analysed = [&](std::size_t, const std::string& path, const PercentTables& t) {
                WriteTableRows(*csv, path, "byte", t.BytePercent(), nullptr);
                WriteTableRows(*csv, path, "pair", t.PairPercent(), &t.PairTouched());
                WriteTableRows(*csv, path, "triple", t.TriplePercent(), &t.TripleTouched());
            };
        }
        RunAnalysis(tables, picture,
                    RunRequest{options.width, options.height, options.scale, options.files}, observer);
        current.clear();
        if (terminal) std::fputs("\r\033[K", stderr);
        if (bmp) {
            const std::vector<std::uint8_t> bytes = EncodeBmp(picture);
            bmp->Write(bytes.data(), bytes.size());
        }
        if (csv) csv->Finish();
        if (bmp) bmp->Finish();
        if (csv) csv->Commit();
        if (bmp) bmp->Commit();
    } catch (const std::bad_alloc&) {
        if (terminal) std::fputs("\n", stderr);
        PrintError(current, "out of memory");
        return 1;
    } catch (const std::exception& e) {
        if (terminal) std::fputs("\n", stderr);
        PrintError(current, e.what());
        return 1;
    }
    return 0;
}

}  // namespace bytedist
