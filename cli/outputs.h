#pragma once
// The command's outputs: the files and streams its options name, opened and checked before any
// work, and put in place all together at the end; and its messages on standard error.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/errors.h"
#include "cli/options.h"

namespace bytedist::command {

// "bytedist: <message>" on standard error.
void PrintMessage(const std::string& message);
// "bytedist: <file>: <message>"; the file name as the user gave it, quoted where it would upset
// the terminal or is empty ('').
void PrintError(const std::string& file, const std::string& message);
void PrintFileError(const FileError& error);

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

// Prepares the outputs, so that one that cannot be written fails before any work.
void OpenOutputs(const Options& options, Outputs& outputs);
// Files are compared by what they are, not by how they are spelt: UsageError for an output that
// is one of the inputs, or two outputs in one file.
void CheckOutputsAgainstInputs(const Options& options, Outputs& outputs);
// Whether every file is an ordinary file; says on standard error which are not.
bool CheckInputs(const std::vector<std::string>& files);
// The streams first, then the files; the process ends right after, so a stop that comes once
// the files are in place no longer changes the exit status.
void CommitOutputs(Outputs& outputs);

}  // namespace bytedist::command
