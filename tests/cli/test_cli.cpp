// The headless command: the same picture as the run in the process, tables that read back
// exactly, and nothing written when anything fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/unique_fd.h"
#include "diagram/bmp.h"
#include "diagram/profile_plot.h"
#include "report/report.h"
#include "run/analysis_run.h"
#include "stats/counts.h"
#include "stats/entropy_profile.h"
#include "stats/find.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::Slurp;
using test_support::TempDir;

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // the exit status, or 128 + the signal that ended the command
    std::string err;
};

struct Launch {
    rlim_t fileSizeLimit = RLIM_INFINITY;  // every write beyond it fails, as on a full disk
    bool unprivileged = false;             // as user nobody, when the test runs as root
    std::string executable = BYTEDIST_EXE;
    int stdoutFd = -1;                        // standard output, else the test's own
    std::vector<std::string> environment;     // NAME=value set, or NAME alone removed
    std::function<void(pid_t)> whileRunning;  // called with the command's process id
    bool brokenPipeIgnored = false;           // SIGPIPE ignored: writes to a closed pipe fail
};

// Runs the command with stderr captured (not a terminal, so no progress lines).
Result RunCommand(const std::vector<std::string>& args, const Launch& launch = {}) {
    char errName[] = "/tmp/bytedist-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errFd, STDERR_FILENO);
        if (launch.stdoutFd >= 0) dup2(launch.stdoutFd, STDOUT_FILENO);
        // The signals as a fresh shell hands them over, whatever this test was started under.
        for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM})
            signal(stop, SIG_DFL);
        // A signal that dumps core (SIGQUIT) leaves no core file behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.brokenPipeIgnored) signal(SIGPIPE, SIG_IGN);
        if (launch.fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (const std::string& e : launch.environment) {
            const std::size_t equals = e.find('=');
            if (equals == std::string::npos) {
                unsetenv(e.c_str());
            } else {
                setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
            }
        }
        if (launch.unprivileged && geteuid() == 0 &&
            (setgid(test_support::kNobody) != 0 || setuid(test_support::kNobody) != 0))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(launch.executable.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(launch.executable.c_str(), argv.data());
        _exit(127);
    }
    if (launch.whileRunning) launch.whileRunning(child);
    Result r;
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errName);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    close(errFd);
    unlink(errName);
    return r;
}

// One CSV record, honouring quotes (which may hold commas, quotes and line breaks).
std::vector<std::string> ReadRecord(std::istream& in) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (int c; (c = in.get()) != EOF;) {
        if (quoted) {
            if (c == '"') {
                if (in.peek() == '"')
                    fields.back() += static_cast<char>(in.get());
                else
                    quoted = false;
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

TEST(HeadlessCommand, WritesThePictureOfTheRunAndTablesThatReadBackExactly) {
    TempDir dir;
    // Names that need quoting in CSV, and one that is not valid UTF-8.
    const std::vector<std::string> files = {
        dir.File("plain", RandomBytes(5000, 1, 7)),
        dir.File("with,comma \"quoted\"\nline", RandomBytes(70000, 2, 7)),
        dir.File("latin1-\xe9t\xe9", RandomBytes(1500000, 3, 7))};
    const std::string bmp = dir.Path("d.bmp"), csv = dir.Path("t.csv");
    std::vector<std::string> args = {"--output", bmp, "--tables", csv,
                                     "--scale",  "7", "--size",   "500x300"};
    args.insert(args.end(), files.begin(), files.end());
    const Result r = RunCommand(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The same run in this process, and the counts that the literal loop finds.
    PercentTables tables;
    TBitmap picture;
    int drawn = 0;
    struct Row {
        std::string bytes;
        std::uint64_t count = 0;
        double percent = 0;
        float accumulated = 0;
    };
    using Key = std::tuple<std::string, std::string, std::size_t>;
    std::map<Key, Row> expected;
    RunObserver observer;
    observer.analysed = [&](std::size_t, const std::string& path, const PercentTables& t,
                            const std::shared_ptr<const FileCounts>&) {
        const std::string data = Slurp(path);
        const FileCounts counts =
            CountLiterally(std::vector<std::uint8_t>(data.begin(), data.end()));
        for (const Table table : kAllTables) {
            const std::span<const float> values = AccumulatedValues(t, table);
            const std::uint64_t positions =
                data.size() - static_cast<std::size_t>(TableWidth(table) - 1);
            counts.Of(table).ForEach([&](std::uint32_t i, std::uint64_t count) {
                // The double nearest to 100 * count / positions, by long division in long double
                // rounded back: exact enough to compare with the correctly rounded value.
                const double percent = static_cast<double>(100.0L * count / positions);
                expected[{path, TableName(table), i}] = {EntryBytes(table, i), count, percent,
                                                         values[i]};
            });
            for (std::size_t i = 0; i < values.size(); ++i)
                if (values[i] != 0.0F) {
                    EXPECT_TRUE(expected.count({path, TableName(table), i})) << i;
                }
        }
    };
    observer.drawn = [&](std::size_t) { ++drawn; };
    RunAnalysis(tables, picture, RunRequest{500, 300, 7, files}, observer);
    EXPECT_EQ(drawn, 3);
    const std::vector<std::uint8_t> bytes = EncodeBmp(picture);
    EXPECT_EQ(Slurp(bmp), std::string(bytes.begin(), bytes.end()));

    std::ifstream in(csv, std::ios::binary);
    EXPECT_EQ(ReadRecord(in), (std::vector<std::string>{"file", "table", "index", "bytes", "count",
                                                        "percent", "accumulated"}));
    std::size_t rows = 0;
    for (std::vector<std::string> f; !(f = ReadRecord(in)).empty(); ++rows) {
        ASSERT_EQ(f.size(), 7u);
        const auto it = expected.find({f[0], f[1], std::stoull(f[2])});
        ASSERT_NE(it, expected.end()) << f[0] << " " << f[1] << " " << f[2];
        const Row& row = it->second;
        EXPECT_EQ(f[3], row.bytes);
        EXPECT_EQ(std::stoull(f[4]), row.count);
        EXPECT_EQ(std::strtod(f[5].c_str(), nullptr), row.percent) << f[5];
        ASSERT_EQ(std::bit_cast<std::uint32_t>(std::strtof(f[6].c_str(), nullptr)),
                  std::bit_cast<std::uint32_t>(row.accumulated));
    }
    EXPECT_EQ(rows, expected.size());
}

TEST(HeadlessCommand, FailuresWriteNothingAndSayWhy) {
    TempDir dir;
    const std::string good = dir.File("good", "some bytes");
    const std::string tiny = dir.File("tiny", "ab");
    const std::string one = dir.File("one", "a");
    const std::string empty = dir.File("empty", "");
    const std::string bmp = dir.Path("d.bmp");
    const std::string earlier = dir.File("earlier.bmp", "earlier content");
    fs::create_symlink("good", dir / "link");
    fs::create_hard_link(good, dir / "hard");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected start of stderr
    };
    const Case cases[] = {
        {{"--output", bmp, good, tiny},
         1,
         "bytedist: " + tiny + ": too short: 2 bytes, a triple needs 3\n"},
        {{"--output", earlier, good, tiny},
         1,
         "bytedist: " + tiny + ": too short: 2 bytes, a triple needs 3\n"},
        {{"--json", "-", one}, 1, "bytedist: " + one + ": too short: 1 byte, a triple needs 3\n"},
        {{"--json", "-", empty},
         1,
         "bytedist: " + empty + ": too short: 0 bytes, a triple needs 3\n"},
        // Made as it is read: it has content, but reports size 0 as its length.
        {{"--output", bmp, "/proc/version"},
         1,
         "bytedist: /proc/version: reports size 0, as files in /proc and /sys do whatever they "
         "hold: a file that reports size 0 cannot be analysed\n"},
        {{"--find", "4c", "/proc/version"},
         1,
         "bytedist: /proc/version: reports size 0, as files in /proc and /sys do whatever they "
         "hold: a file that reports size 0 cannot be analysed\n"},
        {{"--output", bmp, ""}, 1, "bytedist: '': No such file or directory\n"},
        {{"--output", "", good},
         1,
         "bytedist: '': cannot create file: No such file or directory\n"},
        {{"--output", bmp, good, dir.Path("missing")},
         1,
         "bytedist: " + dir.Path("missing") + ": No such file"},
        {{"--output", bmp, dir.Path("")},
         1,
         "bytedist: " + dir.Path("") + ": not an ordinary file"},
        {{"--output", dir.Path("no/such/folder.bmp"), good},
         1,
         "bytedist: " + dir.Path("no/such/folder.bmp") +
             ": cannot create file: No such file or directory\n"},
        {{"--tables", dir.Path("good/t.csv"), good},
         1,
         "bytedist: " + dir.Path("good/t.csv") + ": cannot create file: Not a directory\n"},
        {{"--output", "/dev/fd/9", good},
         1,
         "bytedist: /dev/fd/9: cannot create file: Bad file descriptor\n"},
        // An output that is an input, however it is spelt, and two outputs in one file.
        {{"--output", earlier, earlier},
         2,
         "bytedist: --output " + earlier + " is the input file " + earlier},
        {{"--tables", dir.Path("./good"), good},
         2,
         "bytedist: --tables " + dir.Path("./good") + " is the input"},
        {{"--output", dir.Path("link"), good},
         2,
         "bytedist: --output " + dir.Path("link") + " is the input"},
        {{"--output", dir.Path("hard"), good},
         2,
         "bytedist: --output " + dir.Path("hard") + " is the input"},
        {{"--output", bmp, "--tables", dir.Path("./d.bmp"), good},
         2,
         "bytedist: --output and --tables name the same file"},
        {{"--output", "-", "--tables", "/dev/stdout", good},
         2,
         "bytedist: only one output can go to standard output"},
        {{"--output", dir.Path("x\033]0;title\a"), dir.Path("in\nput")},
         1,
         "bytedist: $'" + dir.Path("in\\nput") + "': No such file or directory\n"},
        {{"--output", bmp}, 2, "bytedist: no files given"},
        {{good}, 2, "bytedist: nothing to write"},
        {{"--output", bmp, "--scale", "101", good}, 2, "bytedist: --scale takes"},
        {{"--output", bmp, "--scale", "5x", good}, 2, "bytedist: --scale takes"},
        {{"--output", bmp, "--size", "0x10", good}, 2, "bytedist: --size takes"},
        {{"--output", bmp, "--bogus", good}, 2, "bytedist: Unknown option"},
        {{"--output", bmp, "--tables", bmp, good},
         2,
         "bytedist: --output and --tables name the same file"},
        {{"--pair-map", bmp, "--cell", "9", good},
         2,
         "bytedist: --cell takes a whole number from 1 to 8"},
        {{"--pair-map", bmp, "--cell", "0", good}, 2, "bytedist: --cell takes"},
        {{"--pair-map", bmp, "--cell", "8", good, good, good, good, good, good, good, good},
         2,
         "bytedist: --pair-map: 8 maps at --cell 8 would be 16784 pixels wide, more than 16384: "
         "use fewer files or a smaller --cell"},
        {{"--pair-map", bmp, "--output", dir.Path("./d.bmp"), good},
         2,
         "bytedist: --output and --pair-map name the same file"},
        {{"--pair-map", bmp, good, tiny},
         1,
         "bytedist: " + tiny + ": too short: 2 bytes, a triple needs 3\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunCommand(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_FALSE(fs::exists(bmp)) << c.err;
        EXPECT_EQ(Slurp(earlier), "earlier content");
    }
    // No temporary file left behind either: only the files made above.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"earlier.bmp", "empty", "good", "hard", "link",
                                                     "one", "tiny"}));
}

// A folder that nobody may enter, holding a copy of the command that nobody may run.
std::string CommandForNobody(const TempDir& dir) {
    fs::permissions(dir.Path(), fs::perms(0755));
    const std::string copy = dir / "bytedist";
    fs::copy_file(BYTEDIST_EXE, copy);
    fs::permissions(copy, fs::perms(0755));
    return copy;
}

// A small file system that fills up: a 200 KiB tmpfs where we are root, else a folder of ours
// with the file size limit standing in for the full disk.
class SmallDisk {
public:
    static constexpr rlim_t kSize = 200 * 1024;
    explicit SmallDisk(const std::string& path) : path_(path) {
        fs::create_directory(path);
        mounted_ = geteuid() == 0 &&
                   ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=200k,mode=0755") == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (mounted_) ::umount(path_.c_str());
    }
    bool Mounted() const { return mounted_; }
    rlim_t Limit() const { return mounted_ ? RLIM_INFINITY : kSize; }
    const char* Reason() const { return mounted_ ? "No space left on device" : "File too large"; }

private:
    std::string path_;
    bool mounted_ = false;
};

// The disk fills up while an output is written, whichever way it is written: beside the target
// and renamed over it, or (as nobody, in a folder that takes no new file) into the target itself.
// Every earlier file stays as it was and no temporary file is left, there or in TMPDIR.
TEST(HeadlessCommand, AFullDiskChangesNoOutput) {
    TempDir dir;
    const std::string command = CommandForNobody(dir);
    const std::string large = dir.File("large", RandomBytes(70000, 4));  // tables of about 6 MB
    const std::string input = dir.File("in", "a few bytes to analyse");
    const std::string temporary = dir / "tmp";
    fs::create_directory(temporary);
    fs::permissions(temporary, fs::perms(0777));
    const SmallDisk disk(dir / "disk");
    fs::create_directory(dir / "disk/closed");
    const std::string pre = dir.File("disk/closed/pre.bmp", RandomBytes(100000, 5));
    const std::string preCsv = dir.File("disk/closed/pre.csv", "earlier tables\n");
    const std::string open = dir.File("disk/d.bmp", "earlier picture");
    const std::string openCsv = dir.File("disk/t.csv", "earlier tables\n");
    for (const std::string& p : {pre, preCsv, open, openCsv})
        EXPECT_EQ(::chown(p.c_str(), test_support::kNobody, test_support::kNobody),
                  geteuid() == 0 ? 0 : -1);
    fs::permissions(dir / "disk/closed", fs::perms(0555));
    fs::permissions(dir / "disk", fs::perms(0777));

    struct Case {
        std::vector<std::string> args;
        std::string failing;  // the output named in the message
        bool rewritten;       // its content waits in TMPDIR
    };
    const Case cases[] = {
        {{"--size", "400x300", "--output", open, "--tables", openCsv, input}, open, false},
        {{"--size", "10x10", "--output", open, "--tables", openCsv, large}, openCsv, false},
        {{"--output", pre, input}, pre, true},
        {{"--size", "400x300", "--output", pre, "--tables", preCsv, input}, pre, true},
    };
    for (const Case& c : cases) {
        const auto before = std::map<std::string, std::string>{{pre, Slurp(pre)},
                                                               {preCsv, Slurp(preCsv)},
                                                               {open, Slurp(open)},
                                                               {openCsv, Slurp(openCsv)}};
        Launch launch;
        launch.fileSizeLimit = disk.Limit();
        launch.unprivileged = true;
        launch.executable = command;
        launch.environment = {"TMPDIR=" + temporary};
        const Result r = RunCommand(c.args, launch);
        EXPECT_EQ(r.status, 1) << c.failing;
        // Without a small disk of its own, the file size limit fails the writes to TMPDIR too.
        const std::string where =
            c.rewritten && !disk.Mounted() ? "temporary folder " + temporary + ": " : "";
        EXPECT_EQ(r.err,
                  "bytedist: " + c.failing + ": write error: " + where + disk.Reason() + "\n");
        for (const auto& [path, content] : before) EXPECT_EQ(Slurp(path), content) << path;
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "disk"), fs::directory_iterator{}), 3);
        EXPECT_EQ(
            std::distance(fs::directory_iterator(dir / "disk/closed"), fs::directory_iterator{}),
            2);
    }
    fs::permissions(dir / "disk/closed", fs::perms(0755));
}

// A stream waits in TMPDIR until every file is done: when that fills up, the message says so
// rather than blame the stream, and the stream has been given nothing.
TEST(HeadlessCommand, AFullTemporaryFolderIsNamed) {
    TempDir dir;
    const SmallDisk disk(dir / "disk");
    // 100,000 offsets of the byte 00 make about 1 MB of rows.
    const std::string zeros = dir.File("zeros", std::string(100000, '\0'));
    const std::string out = dir / "out";
    const UniqueFd outFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    Launch launch;
    launch.fileSizeLimit = disk.Limit();
    launch.environment = {"TMPDIR=" + dir / "disk"};
    launch.stdoutFd = outFd.Get();
    const Result r = RunCommand({"--find", "00", zeros}, launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bytedist: -: write error: temporary folder " + dir / "disk" + ": " +
                         disk.Reason() + "\n");
    EXPECT_EQ(Slurp(out), "");
    EXPECT_TRUE(fs::is_empty(dir / "disk"));
}

// Whether process pid has path open.
bool HasOpen(pid_t pid, const std::string& path) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(fd.path(), error) == path) return true;
    }
    return false;
}

// Stopped by a signal while it reads a large file, the command leaves no temporary file, whether
// the file system has unnamed files or not. (SIGKILL cannot be caught: only unnamed files are
// sure to vanish with the process.)
TEST(HeadlessCommand, AStopLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string big = dir / "big";
    ASSERT_EQ(::truncate(dir.File("big", "").c_str(), off_t{2} << 30), 0);
    const std::string temporary = dir / "tmp";
    fs::create_directory(temporary);
    struct Case {
        int signal;
        bool named;
    };
    const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGKILL, false},
                          {SIGINT, true},  {SIGTERM, true},  {SIGHUP, true},  {SIGQUIT, true},
                          {SIGUSR1, true}, {SIGALRM, true},  {SIGPIPE, true}};
    for (const Case& c : cases) {
        Launch launch;
        launch.environment = {"TMPDIR=" + temporary, c.named ? "BYTEDIST_TEST_NAMED_TEMPORARIES=1"
                                                             : "BYTEDIST_TEST_NAMED_TEMPORARIES"};
        launch.whileRunning = [&](pid_t pid) {
            // The outputs are made before the input is opened.
            for (int i = 0; i < 2000 && !HasOpen(pid, big); ++i) ::usleep(10000);
            ::kill(pid, c.signal);
        };
        const Result r =
            RunCommand({"--output", dir / "d.bmp", "--tables", dir / "t.csv", big}, launch);
        EXPECT_EQ(r.status, 128 + c.signal)
            << strsignal(c.signal) << (c.named ? ", named" : "") << r.err;
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big", "tmp"})) << strsignal(c.signal);
        EXPECT_TRUE(fs::is_empty(temporary));
    }
}

// A pipe for the command's standard output, small so that it fills after a few KiB.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read = fds[0];
        write = fds[1];
        ::fcntl(write, F_SETPIPE_SZ, 4096);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        for (const int fd : {read, write})
            if (fd >= 0) ::close(fd);
    }
    // Whether the pipe holds all it can: a writer then waits for its reader.
    bool Full() const {
        int held = 0;
        return ::ioctl(read, FIONREAD, &held) == 0 && held >= ::fcntl(write, F_GETPIPE_SZ);
    }
};

// A run that does not end with status 0 leaves every named file as it was, also when it ends
// while standard output is written: the reader went away (SIGPIPE, or EPIPE where SIGPIPE is
// ignored, as under `| head -1`), or a stop came while a slow reader held the command up. The
// stream is written before any file is put in place.
TEST(HeadlessCommand, AnEndWhileAStreamIsWrittenChangesNoFile) {
    TempDir dir;
    // Tables of some 700 KB, far more than the pipe holds.
    const std::string input = dir.File("in", RandomBytes(5000, 9));
    const std::string json = dir.File("r.json", "OLD\n");
    const std::string bmp = dir / "d.bmp";  // not there before, and not made
    const std::string temporary = dir / "tmp";
    fs::create_directory(temporary);
    const std::vector<std::string> names = {"in", "r.json", "tmp"};

    struct Case {
        const char* what;
        int signal;  // sent once the pipe is full; 0: the reader has gone before
        bool sigpipeIgnored;
        bool named;  // named temporary files, as where there are no unnamed ones
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"reader gone", 0, false, false, 128 + SIGPIPE, ""},
        {"reader gone, named", 0, false, true, 128 + SIGPIPE, ""},
        {"reader gone, SIGPIPE ignored", 0, true, false, 1,
         "bytedist: -: write error: Broken pipe\n"},
        {"slow reader, SIGINT", SIGINT, false, false, 128 + SIGINT, ""},
        {"slow reader, SIGTERM", SIGTERM, false, false, 128 + SIGTERM, ""},
        {"slow reader, SIGHUP", SIGHUP, false, false, 128 + SIGHUP, ""},
        {"slow reader, SIGINT, named", SIGINT, false, true, 128 + SIGINT, ""},
        {"slow reader, SIGTERM, named", SIGTERM, false, true, 128 + SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipe out;
        ASSERT_GE(out.read, 0);
        if (c.signal == 0) {
            ::close(out.read);
            out.read = -1;
        }
        Launch launch;
        launch.stdoutFd = out.write;
        launch.brokenPipeIgnored = c.sigpipeIgnored;
        launch.environment = {"TMPDIR=" + temporary, c.named ? "BYTEDIST_TEST_NAMED_TEMPORARIES=1"
                                                             : "BYTEDIST_TEST_NAMED_TEMPORARIES"};
        bool waited = false;
        if (c.signal != 0) {
            launch.whileRunning = [&](pid_t pid) {
                // Full, the pipe holds the command up in the middle of its table rows.
                for (int i = 0; i < 6000 && !out.Full(); ++i) ::usleep(10000);
                waited = out.Full();
                ::kill(pid, c.signal);
            };
        }
        const Result r =
            RunCommand({"--json", json, "--output", bmp, "--tables", "-", input}, launch);
        if (c.signal != 0) {
            EXPECT_TRUE(waited) << "the pipe never filled";
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Slurp(json), "OLD\n");
        EXPECT_EQ(dir.Names(), names);
        EXPECT_TRUE(fs::is_empty(temporary));
    }

    // The same summary to a pipe that takes it all puts the files in place.
    Pipe out;
    Launch launch;
    launch.stdoutFd = out.write;
    const Result r = RunCommand({"--json", json, "--summary", "--kinds", "byte", input}, launch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(json).rfind("{\"files\": [", 0), 0u);
}

// Standard output, however it is named, is written to as it stands: appended where the shell
// appends, never replaced.
TEST(HeadlessCommand, WritesToStandardOutputAsItIs) {
    TempDir dir;
    const std::string input = dir.File("in", "abcd");
    // "abcd": the columns by hand, exact shares beside the accumulated floats.
    const std::string rows =
        "file,table,index,bytes,count,percent,accumulated\n" + input + ",byte,97,61,1,25,25\n" +
        input + ",byte,98,62,1,25,25\n" + input + ",byte,99,63,1,25,25\n" + input +
        ",byte,100,64,1,25,25\n" + input + ",pair,24930,61 62,1,33.333333333333336,33.333332\n" +
        input + ",pair,25187,62 63,1,33.333333333333336,33.333332\n" + input +
        ",pair,25444,63 64,1,33.333333333333336,33.333332\n" + input +
        ",triple,6382179,61 62 63,1,50,50\n" + input + ",triple,6447972,62 63 64,1,50,50\n";
    const std::string log = dir.File("log", "earlier line\n");
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        Launch launch;
        launch.stdoutFd = fd;
        const Result r = RunCommand({"--tables", name, input}, launch);
        ::close(fd);
        EXPECT_EQ(r.status, 0) << name << r.err;
    }
    EXPECT_EQ(Slurp(log), "earlier line\n" + rows + rows + rows + rows);
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Runs the command with standard output captured.
Result RunCapturing(const std::vector<std::string>& args, std::string& out) {
    char outName[] = "/tmp/bytedist-stdout-XXXXXX";
    const int fd = mkstemp(outName);
    Launch launch;
    launch.stdoutFd = fd;
    const Result r = RunCommand(args, launch);
    out = Slurp(outName);
    ::close(fd);
    ::unlink(outName);
    return r;
}

// The tables chosen, the entries counted most, and reports of files and of their differences.
TEST(HeadlessCommand, ReportsWhatWasAskedFor) {
    TempDir dir;
    const std::string abc = dir.File("abc", "abcab");
    const std::string xyz = dir.File("xyz", "xyz");
    struct Case {
        std::vector<std::string> args;
        std::string out;  // standard output, or its start
    };
    const Case cases[] = {
        {{"--tables", "-", "--kinds", "pair", "--top", "2", abc},
         "file,table,index,bytes,count,percent,accumulated\n" + abc +
             ",pair,24930,61 62,2,50,50\n" + abc + ",pair,25187,62 63,1,25,25\n"},
        // Up to the largest count there is; more than a table holds lists all of it.
        {{"--tables", "-", "--kinds", "byte", "--top", "18446744073709551615", abc},
         "file,table,index,bytes,count,percent,accumulated\n" + abc + ",byte,97,61,2,40,40\n" +
             abc + ",byte,98,62,2,40,40\n" + abc + ",byte,99,63,1,20,20\n"},
        {{"--tables", "-", "--kinds", "triple,byte", "--top", "1", abc},
         "file,table,index,bytes,count,percent,accumulated\n" + abc + ",byte,97,61,2,40,40\n" +
             abc + ",triple,6382179,61 62 63,1,33.333333333333336,33.333332\n"},
        {{"--json", "-", "--kinds", "byte", "--top", "1", abc},
         "{\"files\": [\n  {\"path\": \"" + abc +
             "\", \"size\": 5, \"mean\": 97.8, \"chi_square\": 455.8,\n   \"byte\": "
             "{\"positions\": 5, "
             "\"distinct\": 3, \"entropy_bits\": 1.5219280948873624, \"top\": [{\"index\": 97, "
             "\"bytes\": "
             "\"61\", \"count\": 2, \"percent\": 40, \"accumulated\": 40}]}}\n]}\n"},
        {{"--json", "-", "--compare", "--kinds", "byte", "--top", "1", abc, xyz},
         "{\"files\": [\n  {\"path\": \"" + abc + "\""},
        {{"--summary", "--kinds", "byte", "--top", "1", abc},
         "[1] " + abc +
             "\n  size 5 bytes, mean byte value 97.800000, chi-square 455.80\n"
             "  table      positions   distinct  entropy (bits)\n"
             "  byte               5          3        1.521928\n"
             "  most frequent bytes:\n"
             "    bytes     text           count       percent   accumulated\n"
             "    61        a                  2     40.000000     40.000000\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        const Result r = RunCapturing(c.args, out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(out.substr(0, c.out.size()), c.out);
    }

    // Two files compared: divergences between disjoint files are 1, and both are reported.
    std::string out;
    ASSERT_EQ(RunCapturing({"--compare", "--kinds", "byte", abc, xyz}, out).status, 0);
    EXPECT_NE(out.find("Jensen-Shannon divergence in bits, bytes:\n"
                       "              [1]        [2]\n"
                       "  [1]    0.000000   1.000000\n"
                       "  [2]    1.000000   0.000000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[2] " + xyz), std::string::npos);
    ASSERT_EQ(
        RunCapturing({"--json", "-", "--compare", "--kinds", "byte", "--top", "1", abc, xyz}, out)
            .status,
        0);
    EXPECT_NE(
        out.find("\"compare\": [\n  {\"a\": 0, \"b\": 1,\n   \"byte\": {\"js_divergence_bits\": 1, "
                 "\"total_variation\": 1, \"differences\": [{\"index\": 97, \"bytes\": \"61\", "
                 "\"count_a\": 2, \"count_b\": 0, \"share_difference\": -0.4}]}}\n]}\n"),
        std::string::npos)
        << out;

    // Files whose shares are the same list no entry that differs, and say so; entries of the
    // same share are left out where others differ.
    const std::string same = dir.File("same", "abcab");
    ASSERT_EQ(RunCapturing({"--compare", "--kinds", "byte,pair", abc, same}, out).status, 0);
    EXPECT_NE(out.find("bytes whose shares differ most, [1] against [2]: none, the shares are "
                       "equal\npairs whose shares differ most, [1] against [2]: none, the shares "
                       "are equal\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("difference\n"), std::string::npos) << out;
    const std::string three = dir.File("three", "aaa"), four = dir.File("four", "aaaa");
    ASSERT_EQ(RunCapturing({"--json", "-", "--compare", three, four}, out).status, 0);
    for (const char* table : {"byte", "pair", "triple"}) {
        EXPECT_NE(out.find("\"" + std::string(table) +
                           "\": {\"js_divergence_bits\": 0, \"total_variation\": 0, "
                           "\"differences\": []}"),
                  std::string::npos)
            << table << "\n"
            << out;
    }
    const std::string endA = dir.File("end-a", "abca"), endB = dir.File("end-b", "abcb");
    ASSERT_EQ(RunCapturing({"--json", "-", "--compare", "--kinds", "byte", endA, endB}, out).status,
              0);
    EXPECT_NE(out.find("\"differences\": [{\"index\": 97, \"bytes\": \"61\", \"count_a\": 2, "
                       "\"count_b\": 1, \"share_difference\": -0.25}, {\"index\": 98, \"bytes\": "
                       "\"62\", \"count_a\": 1, \"count_b\": 2, \"share_difference\": 0.25}]}"),
              std::string::npos)
        << out;

    // Usage errors: nothing is read or written.
    const std::pair<std::vector<std::string>, std::string> usage[] = {
        {{"--compare", abc}, "bytedist: --compare takes two or more files"},
        {{"--summary", "--kinds", "bytes", abc}, "bytedist: --kinds takes a list"},
        {{"--summary", "--kinds", "byte,byte", abc}, "bytedist: --kinds takes a list"},
        {{"--summary", "--top", "0", abc},
         "bytedist: --top takes a whole number from 1 to 18446744073709551615"},
        {{"--summary", "--top", "18446744073709551616", abc},
         "bytedist: --top takes a whole number from 1 to 18446744073709551615"},
        {{"--output", dir / "d.bmp", "--shares", "rounded", abc},
         "bytedist: --shares takes accumulated or exact"},
        {{"--summary", "--tables", "-", abc},
         "bytedist: only one output can go to standard output"},
        {{"--json", "-", "--tables", "/dev/stdout", abc},
         "bytedist: only one output can go to standard output"},
        {{"--json", dir / "r.json", "--tables", dir / "./r.json", abc},
         "bytedist: --tables and --json name the same file"},
    };
    for (const auto& [args, err] : usage) {
        const Result r = RunCapturing(args, out);
        EXPECT_EQ(r.status, 2) << err;
        EXPECT_EQ(r.err.substr(0, err.size()), err) << r.err;
        EXPECT_EQ(out, "");
    }
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"abc", "end-a", "end-b", "four", "same", "three", "xyz"}));
}

// Long options with one dash, as other tools take them; every option the help lists works.
TEST(HeadlessCommand, ReadsOptionsAsUsersTypeThem) {
    TempDir dir;
    const std::string input = dir.File("in", "some bytes");
    EXPECT_EQ(RunCommand({"-output", dir / "v.bmp", "-scale", "7", input}).status, 0);
    EXPECT_EQ(RunCommand({"-o", dir / "o.bmp", input}).status, 0);
    EXPECT_EQ(Slurp(dir / "v.bmp").substr(0, 2), "BM");
    EXPECT_EQ(Slurp(dir / "o.bmp").substr(0, 2), "BM");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in", "o.bmp", "v.bmp"}));

    std::string help;
    EXPECT_EQ(RunCapturing({"--help"}, help).status, 0);
    for (const char* same : {"-h", "-help"}) {
        std::string out;
        EXPECT_EQ(RunCapturing({same}, out).status, 0);
        EXPECT_EQ(out, help) << same;
    }
    EXPECT_EQ(help.rfind("Usage: bytedist [options] FILE...\n", 0), 0u) << help;
    for (const char* text :
         {"-h, --help", "-v, --version", "-o, --output <file>", "--tables <file>", "--scale <n>",
          "--size <WxH>", "each side 1 to 16384", "--window", "takes no other option",
          "Exit status:\n  0", "  2  bad usage"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    EXPECT_EQ(help.find("--help-all"), std::string::npos);
    EXPECT_EQ(RunCommand({"-v"}).status, 0);
}

// Errors name the file once, with the system's reason; a file that may not be read says so.
TEST(HeadlessCommand, MessagesNameTheFileOnceWithTheReason) {
    TempDir dir;
    const std::string command = CommandForNobody(dir);
    const std::string secret = dir.File("secret", "not for nobody");
    fs::permissions(secret, fs::perms(0600));
    Launch launch;
    launch.unprivileged = true;
    launch.executable = command;
    const Result r = RunCommand({"--output", "/tmp/never-written.bmp", secret}, launch);
    if (geteuid() == 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "bytedist: " + secret + ": cannot open file: Permission denied\n");
    }
    EXPECT_FALSE(fs::exists("/tmp/never-written.bmp"));
}

// Without a display and without files the window cannot open: one line says what to do.
TEST(HeadlessCommand, WithoutADisplaySaysHowToRunHeadless) {
    Launch launch;
    launch.environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const Result r = RunCommand({}, launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "bytedist: no display to open the window on; to analyse files without a window, name them: "
        "bytedist --output diagram.bmp FILE... (see bytedist --help)\n");
}

// --window opens the window with the files: no headless option goes with it, and without a
// display it says what the window without files says. No display here, so that a command line
// taken for the window fails rather than waits for a window to close.
TEST(WindowOption, TakesFilesOnlyAndNeedsADisplay) {
    TempDir dir;
    const std::string file = dir.File("in", "some bytes");
    Launch launch;
    launch.environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const std::string usage =
        "bytedist: --window takes files only, no other option (see bytedist --help)\n";
    const std::vector<std::string> headless[] = {
        {"--window", "--output", dir.Path("w.bmp"), file},
        {"--output", dir.Path("w.bmp"), "--window", file},
        {"--window", "--scale", "5", file},
        {"--window", "--size", "100x100", file},
        {"--window", "--summary", file},
        {"--window", "--kinds", "byte", "--json", "-", file},
        {"--window", "--shares", "exact", file},
    };
    for (const std::vector<std::string>& args : headless) {
        const Result r = RunCommand(args, launch);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.err, usage) << args[1];
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in"}));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--window", file}, std::vector<std::string>{"--window"}}) {
        const Result r = RunCommand(args, launch);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("bytedist: no display to open the window on;", 0), 0u) << r.err;
    }
}

TEST(HeadlessCommand, HelpAndVersionSucceed) {
    EXPECT_EQ(RunCommand({"--help"}).status, 0);
    EXPECT_EQ(RunCommand({"--version"}).status, 0);
}

}  // namespace
}  // namespace bytedist

namespace bytedist {
namespace {

// The profile's rows of the files as the command writes them, made in this process.
std::string ExpectedProfileCsv(const std::vector<std::string>& files, ProfileBlocks blocks) {
    std::string csv = kProfileRowsHeader;
    for (const std::string& file : files) {
        ProfileFile(file, blocks,
                    [&](std::span<const ProfileRow> rows) { csv += ProfileRowsText(file, rows); });
    }
    return csv;
}

// The profile alone, and beside the other outputs from the same reading, gives the same rows;
// blocks and steps as asked; the picture is the one drawn in this process.
TEST(HeadlessProfile, WritesTheRowsAndThePicture) {
    TempDir dir;
    const std::vector<std::string> files = {
        dir.File("random", RandomBytes(6000, 31, 256)),
        dir.File("a,\"quoted\"", std::string(3000, 'x') + RandomBytes(3000, 32, 4)),
        dir.File("d\xc3\xa9j\xc3\xa0", RandomBytes(1500, 33, 16))};
    const std::string csv = dir.Path("p.csv");
    const std::string bmp = dir.Path("d.bmp");
    for (const auto& [options, blocks] :
         std::vector<std::pair<std::vector<std::string>, ProfileBlocks>>{
             {{}, {1024, 1024}},
             {{"--block", "700", "--step", "300"}, {700, 300}},
             {{"--step", "4000"}, {1024, 4000}}}) {
        const std::string expected = ExpectedProfileCsv(files, blocks);
        for (const bool alone : {true, false}) {
            std::vector<std::string> args = options;
            args.insert(args.end(), {"--profile", csv});
            if (!alone) args.insert(args.end(), {"--output", bmp, "--tables", dir.Path("t.csv")});
            args.insert(args.end(), files.begin(), files.end());
            const Result r = RunCommand(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Slurp(csv), expected) << blocks.block << "/" << blocks.step;
        }
        std::string out;
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--profile", "-"});
        args.insert(args.end(), files.begin(), files.end());
        ASSERT_EQ(RunCapturing(args, out).status, 0);
        EXPECT_EQ(out, expected);
    }

    // The picture: what ProfilePlot draws of the same rows at the size asked for, PNG or BMP.
    ProfilePlot plot(400, 250, {files[0], files[1], "$'" + dir.Path("d\\303\\251j\\303\\240'")},
                     6000);
    for (std::size_t i = 0; i < files.size(); ++i) {
        ProfileFile(files[i], {512, 512},
                    [&](std::span<const ProfileRow> rows) { plot.Add(i, rows, 512); });
    }
    TBitmap picture;
    plot.Draw(picture);
    const std::vector<std::uint8_t> expected = EncodeBmp(picture);
    const std::string drawn = dir.Path("p.bmp");
    ASSERT_EQ(RunCommand({"--profile", drawn, "--block", "512", "--size", "400x250", files[0],
                          files[1], files[2]})
                  .status,
              0);
    EXPECT_TRUE(Slurp(drawn) == std::string(expected.begin(), expected.end()));
    const std::string png = dir.Path("p.PNG");
    ASSERT_EQ(RunCommand({"--profile", png, "--output", bmp, files[0]}).status, 0);
    EXPECT_EQ(Slurp(png).substr(1, 3), "PNG");
}

TEST(HeadlessProfile, BadBlocksAndStepsAreUsageErrors) {
    TempDir dir;
    const std::string file = dir.File("f", "some bytes");
    const std::string csv = dir.Path("p.csv");
    const std::string blockMessage =
        "bytedist: --block takes a whole number of bytes from 1 to 4294967295 (see bytedist "
        "--help)\n";
    const std::string stepMessage =
        "bytedist: --step takes a whole number of bytes from 1 to 4294967295 (see bytedist "
        "--help)\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--block", "0"}, blockMessage},  {{"--block", "4294967296"}, blockMessage},
        {{"--block", "-5"}, blockMessage}, {{"--block", "1k"}, blockMessage},
        {{"--block", ""}, blockMessage},   {{"--step", "0"}, stepMessage},
        {{"--step", "1.5"}, stepMessage},  {{"--step", "99999999999999999999"}, stepMessage},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--profile", csv, file});
        const Result r = RunCommand(args);
        EXPECT_EQ(r.status, 2) << options[1];
        EXPECT_EQ(r.err, message) << options[1];
        EXPECT_FALSE(fs::exists(csv));
    }
    // The largest values are taken, and a short file is an error as for every output.
    ASSERT_EQ(RunCommand({"--profile", csv, "--block", "4294967295", "--step", "4294967295", file})
                  .status,
              0);
    EXPECT_EQ(Slurp(csv),
              "file,offset,length,entropy_bits\n" + file + ",0,10,2.9219280948873623\n");
    const Result tiny = RunCommand({"--profile", csv, dir.File("tiny", "ab")});
    EXPECT_EQ(tiny.status, 1);
    EXPECT_EQ(tiny.err,
              "bytedist: " + dir.Path("tiny") + ": too short: 2 bytes, a triple needs 3\n");
    EXPECT_EQ(Slurp(csv),
              "file,offset,length,entropy_bits\n" + file + ",0,10,2.9219280948873623\n");
}

// Two hex digits a byte, with a space between bytes when `spaced`.
std::string Hex(const std::string& bytes, bool spaced) {
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        if (spaced && !text.empty()) text += ' ';
        const auto b = static_cast<unsigned char>(c);
        text += kDigits[b >> 4U];
        text += kDigits[b & 15U];
    }
    return text;
}

// The offsets listed for each file, the header checked.
std::map<std::string, std::vector<std::uint64_t>> ReadOffsets(const std::string& csv) {
    std::istringstream in(csv);
    EXPECT_EQ(ReadRecord(in), (std::vector<std::string>{"file", "offset"}));
    std::map<std::string, std::vector<std::uint64_t>> offsets;
    for (std::vector<std::string> f; !(f = ReadRecord(in)).empty();) {
        EXPECT_EQ(f.size(), 2U);
        if (f.size() == 2) offsets[f[0]].push_back(std::stoull(f[1]));
    }
    return offsets;
}

// Every start as the plain search finds it, in files of any length, alone and beside the tables,
// whose counts it matches for one to three bytes.
TEST(HeadlessFind, ListsEveryStartAsThePlainSearch) {
    TempDir dir;
    const std::string data = RandomBytes(200000, 41, 4);
    const std::vector<std::string> files = {
        dir.File("random", data), dir.File("a,\"quoted\"", RandomBytes(3000, 42, 2)),
        dir.File("aaaa", "aaaa"), dir.File("two", "ab"), dir.File("empty", "")};
    const auto expected = [&](const std::string& pattern, std::uint64_t limit) {
        std::map<std::string, std::vector<std::uint64_t>> offsets;
        const std::vector<std::uint8_t> p(pattern.begin(), pattern.end());
        for (const std::string& file : files) {
            const std::string content = Slurp(file);
            std::vector<std::uint64_t> found =
                FindLiteral(std::vector<std::uint8_t>(content.begin(), content.end()), p);
            if (found.size() > limit) found.resize(limit);
            if (!found.empty()) offsets[file] = found;
        }
        return offsets;
    };
    for (const std::size_t length : {1, 2, 3, 20}) {
        const std::string pattern = data.substr(5000, length);
        for (const bool spaced : {false, true}) {
            std::vector<std::string> args = {"--find", Hex(pattern, spaced)};
            args.insert(args.end(), files.begin(), files.end());
            std::string out;
            const Result r = RunCapturing(args, out);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadOffsets(out), expected(pattern, UINT64_MAX)) << length;
        }
        std::vector<std::string> args = {"--find", Hex(pattern, false), "--max-count", "3"};
        args.insert(args.end(), files.begin(), files.end());
        std::string out;
        ASSERT_EQ(RunCapturing(args, out).status, 0);
        EXPECT_EQ(ReadOffsets(out), expected(pattern, 3)) << length;
    }
    std::string out;
    ASSERT_EQ(RunCapturing({"--find", "6161", files[2]}, out).status, 0);
    EXPECT_EQ(out, "file,offset\n" + files[2] + ",0\n" + files[2] + ",1\n" + files[2] + ",2\n");
    ASSERT_EQ(RunCapturing({"--find", "ff 00 ff", files[0], files[3]}, out).status, 0);
    EXPECT_EQ(out, "file,offset\n");

    // Beside the tables: as many rows as the entry's count there.
    const std::string csv = dir.Path("t.csv");
    for (const std::size_t length : {1, 2, 3}) {
        const std::string pattern = data.substr(777, length);
        ASSERT_EQ(
            RunCapturing({"--tables", csv, "--find", Hex(pattern, true), files[0]}, out).status, 0);
        const std::vector<std::uint64_t> offsets = ReadOffsets(out)[files[0]];
        EXPECT_EQ(offsets, expected(pattern, UINT64_MAX)[files[0]]);
        std::ifstream in(csv, std::ios::binary);
        std::uint64_t count = 0;
        for (std::vector<std::string> f; !(f = ReadRecord(in)).empty();) {
            if (f[3] == Hex(pattern, true)) count = std::stoull(f[4]);
        }
        EXPECT_EQ(offsets.size(), count) << length;
    }

    // Beside the profile alone: both written in full, each reading the files for itself.
    const std::string profile = dir.Path("p.csv");
    const std::string pattern = data.substr(4242, 2);
    ASSERT_EQ(
        RunCapturing({"--profile", profile, "--find", Hex(pattern, false), files[0]}, out).status,
        0);
    EXPECT_EQ(ReadOffsets(out)[files[0]], expected(pattern, UINT64_MAX)[files[0]]);
    std::ifstream rows(profile, std::ios::binary);
    std::size_t lines = 0;
    for (std::string line; std::getline(rows, line);) ++lines;
    EXPECT_EQ(lines, 1 + (data.size() + 1023) / 1024);  // the header and a row per block
}

TEST(HeadlessFind, BadPatternsAndCountsAreUsageErrors) {
    TempDir dir;
    const std::string file = dir.File("f", "some bytes");
    const std::string patternMessage =
        "bytedist: --find takes 1 to 256 bytes as pairs of hex digits, spaces allowed between "
        "bytes (see bytedist --help)\n";
    const std::string countMessage =
        "bytedist: --max-count takes a whole number from 1 to 18446744073709551615 (see bytedist "
        "--help)\n";
    const std::string stdoutMessage =
        "bytedist: only one output can go to standard output (see bytedist --help)\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--find", ""}, patternMessage},
        {{"--find", " "}, patternMessage},
        {{"--find", "4d5"}, patternMessage},
        {{"--find", "4 d"}, patternMessage},
        {{"--find", "zz"}, patternMessage},
        {{"--find", "0x4d"}, patternMessage},
        {{"--find", "4d,5a"}, patternMessage},
        {{"--find", std::string(514, 'a')}, patternMessage},
        {{"--find", "61", "--max-count", "0"}, countMessage},
        {{"--find", "61", "--max-count", "-1"}, countMessage},
        {{"--find", "61", "--max-count", "18446744073709551616"}, countMessage},
        {{"--find", "61", "--max-count", "2x"}, countMessage},
        {{"--tables", "-", "--max-count", "2"},
         "bytedist: --max-count goes with --find (see bytedist --help)\n"},
        // Every option that only shapes one output goes with it.
        {{"--tables", "-", "--block", "256"},
         "bytedist: --block goes with --profile (see bytedist --help)\n"},
        {{"--find", "61", "--step", "2"},
         "bytedist: --step goes with --profile (see bytedist --help)\n"},
        {{"--tables", "-", "--cell", "2"},
         "bytedist: --cell goes with --pair-map (see bytedist --help)\n"},
        {{"--find", "61", "--tables", "-"}, stdoutMessage},
        {{"--find", "61", "--summary"}, stdoutMessage},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        args.push_back(file);
        std::string out;
        const Result r = RunCapturing(args, out);
        EXPECT_EQ(r.status, 2) << options[1];
        EXPECT_EQ(r.err, message) << options[1];
        EXPECT_EQ(out, "") << options[1];
    }
    // The longest pattern and the largest count are taken; a missing file is named.
    std::string out;
    EXPECT_EQ(
        RunCapturing({"--find", std::string(512, 'a'), "--max-count", "18446744073709551615", file},
                     out)
            .status,
        0);
    const Result missing = RunCapturing({"--find", "61", file, dir.Path("missing")}, out);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "bytedist: " + dir.Path("missing") + ": No such file or directory\n");
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace bytedist
