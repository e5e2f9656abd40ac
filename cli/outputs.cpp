#include "cli/outputs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/path_check.h"
#include "base/quote.h"
#include "report/report.h"

namespace bytedist::command {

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

namespace {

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

}  // namespace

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

// The streams first, then the files; the process ends right after, so a stop that comes once
// the files are in place no longer changes the exit status.
void CommitOutputs(Outputs& outputs) {
    std::vector<AtomicFile*> files;
    for (const auto& [option, file] : outputs.All()) files.push_back(file);
    AtomicFile::CommitAll(files, AtomicFile::AfterCommit::kHoldStops);
}

}  // namespace bytedist::command
