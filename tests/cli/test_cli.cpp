// The headless command: the same picture as the run in the process, tables that read back
// exactly, and nothing written when anything fails.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/filename.h"
#include "diagram/bmp.h"
#include "run/analysis_run.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::TempDir;

namespace fs = std::filesystem;


struct Result {
    int status = -1;
    std::string err;
};

// Runs the command with stderr captured (not a terminal, so no progress lines). A file size
// limit, when given, makes every write beyond it fail as on a full disk.
Result RunCommand(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
    char errName[] = "/tmp/bytedist-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errFd, STDERR_FILENO);
        if (fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(BYTEDIST_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(BYTEDIST_EXE, argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errName);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    close(errFd);
    unlink(errName);
    return r;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One CSV record, honouring quotes (which may hold commas, quotes and line breaks).
std::vector<std::string> ReadRecord(std::istream& in) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (int c; (c = in.get()) != EOF;) {
        if (quoted) {
            if (c == '"') {
                if (in.peek() == '"') fields.back() += static_cast<char>(in.get());
                else quoted = false;
            } else {
                fields.back() += static_cast<char>(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            return fields;
        } else {
            fields.back() += static_cast<char>(c);
        }
    }
    return fields.size() == 1 && fields[0].empty() ? std::vector<std::string>{} : fields;
}

std::string RandomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 7 * 37);
    return s;
}

TEST(HeadlessCommand, WritesThePictureOfTheRunAndTablesThatReadBackExactly) {
    TempDir dir;
    // Names that need quoting in CSV, and one that is not valid UTF-8.
    const std::vector<std::string> files = {dir.File("plain", RandomBytes(5000, 1)),
                                            dir.File("with,comma \"quoted\"\nline", RandomBytes(70000, 2)),
                                            dir.File("latin1-\xe9t\xe9", RandomBytes(1500000, 3))};
    const std::string bmp = dir.Path("d.bmp"), csv = dir.Path("t.csv");
    std::vector<std::string> args = {"--output", bmp, "--tables", csv, "--scale", "7", "--size", "500x300"};
    args.insert(args.end(), files.begin(), files.end());
    const Result r = RunCommand(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The same run in this process.
    PercentTables tables;
    TBitmap picture;
    int drawn = 0;
    using Key = std::tuple<std::string, std::string, std::size_t>;
    std::map<Key, float> expected;
    RunObserver observer;
    observer.analysed = [&](std::size_t, const std::string& path, const PercentTables& t) {
        auto add = [&](const char* name, std::span<const float> table) {
            for (std::size_t i = 0; i < table.size(); ++i)
                if (table[i] != 0.0f) expected[{path, name, i}] = table[i];
        };
        add("byte", t.BytePercent());
        add("pair", t.PairPercent());
        add("triple", t.TriplePercent());
    };
    observer.drawn = [&](std::size_t) { ++drawn; };
    RunAnalysis(tables, picture, RunRequest{500, 300, 7, files}, observer);
    EXPECT_EQ(drawn, 3);
    const std::vector<std::uint8_t> bytes = EncodeBmp(picture);
    EXPECT_EQ(Slurp(bmp), std::string(bytes.begin(), bytes.end()));

    std::ifstream in(csv, std::ios::binary);
    EXPECT_EQ(ReadRecord(in), (std::vector<std::string>{"file", "table", "index", "percent"}));
    std::map<Key, float> read;
    for (std::vector<std::string> f; !(f = ReadRecord(in)).empty();) {
        ASSERT_EQ(f.size(), 4u);
        read[{f[0], f[1], std::stoull(f[2])}] = std::strtof(f[3].c_str(), nullptr);
    }
    ASSERT_EQ(read.size(), expected.size());
    for (const auto& [key, value] : expected)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(read[key]), std::bit_cast<std::uint32_t>(value));
}

TEST(HeadlessCommand, FailuresWriteNothingAndSayWhy) {
    TempDir dir;
    const std::string good = dir.File("good", "some bytes");
    const std::string tiny = dir.File("tiny", "ab");
    const std::string bmp = dir.Path("d.bmp");
    const std::string earlier = dir.File("earlier.bmp", "earlier content");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected start of stderr
    };
    const Case cases[] = {
        {{"--output", bmp, good, tiny}, 1, "bytedist: " + tiny + ": Floating point division by zero\n"},
        {{"--output", earlier, good, tiny}, 1, "bytedist: " + tiny + ": Floating point division by zero\n"},
        {{"--output", bmp, good, dir.Path("missing")}, 1, "bytedist: " + dir.Path("missing") + ": No such file"},
        {{"--output", bmp, dir.Path("")}, 1, "bytedist: " + dir.Path("") + ": not an ordinary file"},
        {{"--output", dir.Path("no/such/folder.bmp"), good}, 1,
         "bytedist: Cannot create file " + dir.Path("no/such/folder.bmp")},
        {{"--output", bmp}, 2, "bytedist: no files given"},
        {{good}, 2, "bytedist: nothing to write"},
        {{"--output", bmp, "--scale", "101", good}, 2, "bytedist: --scale takes"},
        {{"--output", bmp, "--scale", "5x", good}, 2, "bytedist: --scale takes"},
        {{"--output", bmp, "--size", "0x10", good}, 2, "bytedist: --size takes"},
        {{"--output", bmp, "--bogus", good}, 2, "bytedist: Unknown option"},
        {{"--output", bmp, "--tables", bmp, good}, 2, "bytedist: --output and --tables name the same file"},
    };
    for (const Case& c : cases) {
        const Result r = RunCommand(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_FALSE(fs::exists(bmp)) << c.err;
        EXPECT_EQ(Slurp(earlier), "earlier content");
    }
    // No temporary file left behind either: only the three files made above.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("")), fs::directory_iterator{}), 3);
}

// The diagram fails to be written after the tables were: neither file appears.
TEST(HeadlessCommand, AFailedWriteLeavesNeitherFile) {
    TempDir dir;
    const std::string file = dir.File("in", "a few bytes to analyse");
    const Result r = RunCommand({"--size", "400x300", "--output", dir.Path("d.bmp"), "--tables", dir.Path("t.csv"), file},
                                200 * 1024);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bytedist: Stream write error\n");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in"});
}

TEST(HeadlessCommand, HelpAndVersionSucceed) {
    EXPECT_EQ(RunCommand({"--help"}).status, 0);
    EXPECT_EQ(RunCommand({"--version"}).status, 0);
}

TEST(FileNames, EveryByteSequenceSurvivesTheRoundTrip) {
    const std::string samples[] = {"", "plain", "caf\xc3\xa9", "\xe9t\xe9", "\xff\xfe", "\xc3", "a\xed\xa0\x80z",
                                   "\xf0\x9f\x98\x80", "\xf4\x90\x80\x80", std::string("nul\0in", 6)};
    for (const std::string& s : samples) EXPECT_EQ(FileNameBytes(FileNameQString(s)), s);
    EXPECT_EQ(FileNameQString("caf\xc3\xa9"), QString::fromUtf8("café"));
}

}  // namespace
}  // namespace bytedist
