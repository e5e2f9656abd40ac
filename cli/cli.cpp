#include "cli/cli.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/quote.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "diagram/pair_map.h"
#include "diagram/pair_map_plot.h"
#include "diagram/profile_plot.h"
#include "platform/filename.h"
#include "png/png.h"
#include "report/report.h"
#include "run/analysis_run.h"
#include "stats/figures.h"
#include "stats/find.h"
#include "stats/share.h"

namespace bytedist {

namespace {

using command::AbsolutePaths;
using command::CheckInputs;
using command::CheckOutputsAgainstInputs;
using command::CommitOutputs;
using command::HelpText;
using command::IsPictureName;
using command::kExitError;
using command::kExitUsage;
using command::OpenOutputs;
using command::Options;
using command::Outputs;
using command::ParseOptions;
using command::PrintError;
using command::PrintFileError;
using command::PrintMessage;
using command::UsageError;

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
