#pragma once
// Shared helpers of the timed benchmark programs: test files, a clock, runs in a child process
// with their peak memory, and the plain approach that the analysis is measured against.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Best wall time of `times` calls.
template <class F>
double BestOf(int times, F&& f) {
    double best = 1e300;
    for (int i = 0; i < times; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best = std::min(best, Seconds(start));
    }
    return best;
}

inline fs::path WorkDir() {
    const char* env = std::getenv("BENCH_DIR");
    fs::path dir = env != nullptr ? fs::path(env) : fs::temp_directory_path() / "bytedist-bench";
    fs::create_directories(dir);
    return dir;
}

// A file of `bytes` random bytes (made once, kept for later runs).
inline std::string RandomFile(std::uint64_t bytes) {
    const fs::path p = WorkDir() / ("random-" + std::to_string(bytes));
    if (fs::exists(p) && fs::file_size(p) == bytes) return p.string();
    std::mt19937_64 rng(42);
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& w : block) w = rng();
        const std::uint64_t n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    return p.string();
}

// A file of `bytes` bytes made of the machine's real executables and libraries, end to end.
inline std::string ExecutablesFile(std::uint64_t bytes) {
    const fs::path p = WorkDir() / ("executables-" + std::to_string(bytes));
    if (fs::exists(p) && fs::file_size(p) == bytes) return p.string();
    std::ofstream out(p, std::ios::binary);
    std::uint64_t done = 0;
    std::vector<char> buffer(1 << 20);
    for (const char* folder :
         {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/libexec", "/usr/sbin"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 folder, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator() && done < bytes; it.increment(ec)) {
            if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            while (done < bytes && in) {
                in.read(buffer.data(), static_cast<std::streamsize>(
                                           std::min<std::uint64_t>(buffer.size(), bytes - done)));
                out.write(buffer.data(), in.gcount());
                done += static_cast<std::uint64_t>(in.gcount());
            }
        }
    }
    return p.string();
}

// Reads a file once so that every contender finds it in the page cache.
inline void Warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
}

// Wall time, CPU time (user and system, all threads) and peak resident memory of a run.
struct Measured {
    double seconds = 1e300;
    double cpuSeconds = 1e300;
    long peakKiB = 0;
};

inline double CpuSeconds(const rusage& usage) {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs f `times` times in one child process, so that its peak memory is its own: the best wall
// and CPU time of the calls, and the child's peak. The parent should hold little memory itself,
// since a child starts with the parent's pages.
template <class F>
Measured InChild(int times, F&& f) {
    int channel[2];
    if (::pipe(channel) != 0) std::exit(1);
    std::fflush(stdout);  // or the child flushes what the parent printed once more
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        Measured best;
        for (int i = 0; i < times; ++i) {
            rusage before{};
            rusage after{};
            ::getrusage(RUSAGE_SELF, &before);
            const auto start = std::chrono::steady_clock::now();
            f();
            best.seconds = std::min(best.seconds, Seconds(start));
            ::getrusage(RUSAGE_SELF, &after);
            best.cpuSeconds = std::min(best.cpuSeconds, CpuSeconds(after) - CpuSeconds(before));
        }
        const bool sent = ::write(channel[1], &best, sizeof best) == sizeof best;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Measured m;
    const bool got = ::read(channel[0], &m, sizeof m) == sizeof m;
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the measured run failed\n");
        std::exit(1);
    }
    m.peakKiB = usage.ru_maxrss;
    return m;
}

// Runs a program `times` times with its standard output thrown away: the best wall and CPU
// time, and the largest peak memory.
inline Measured Program(const std::vector<std::string>& argv, int times) {
    Measured best;
    for (int i = 0; i < times; ++i) {
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> args;
            args.reserve(argv.size() + 1);
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[0].c_str());
            std::exit(1);
        }
        best.seconds = std::min(best.seconds, Seconds(start));
        best.cpuSeconds = std::min(best.cpuSeconds, CpuSeconds(usage));
        best.peakKiB = std::max(best.peakKiB, usage.ru_maxrss);
    }
    return best;
}

// The plain approach, what a C++ programmer writes first, as the reference that the analysis must
// beat: the whole file read into memory, its triples counted straight into private 32-bit tables
// by two threads, one for each half, and the two tables added. It computes the triples alone.
// Returns the number of distinct triples, so that nothing of it can be left out.
inline std::size_t PlainTriples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data(fs::file_size(path));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (data.size() < 3) return 0;
    std::vector<std::uint32_t> first(std::size_t{1} << 24);
    std::vector<std::uint32_t> second(std::size_t{1} << 24);
    const auto count = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t>& table) {
        for (std::size_t i = from; i < to; ++i)
            ++table[std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2]];
    };
    const std::size_t triples = data.size() - 2;
    {
        std::jthread helper(count, 0, triples / 2, std::ref(first));
        count(triples / 2, triples, second);
    }
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] += second[i];
        distinct += first[i] != 0 ? 1 : 0;
    }
    return distinct;
}

}  // namespace bench
