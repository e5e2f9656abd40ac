// What reports cost, measured on the headless command itself, end to end, with its peak memory.
//  1. --summary --json beside the picture, against the picture alone, on random bytes and on
//     executables.
//  2. --compare of two files, against analysing the same two files for the picture alone.
//   bench_report [MiB]   (size of each file; default 256)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace {

struct Measured {
    double seconds = 0;     // wall time, the best of the runs
    double cpuSeconds = 0;  // user and system time, the least of the runs
    long peakKiB = 0;
};

// Runs the command with its output thrown away; the best time of `times`, the largest peak.
Measured Command(const std::vector<std::string>& args, int times) {
    Measured best{1e300, 1e300, 0};
    for (int i = 0; i < times; ++i) {
        std::fflush(stdout);  // or the child flushes what the parent printed once more
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> argv{const_cast<char*>(BYTEDIST_EXE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
            ::execv(BYTEDIST_EXE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bytedist failed\n");
            std::exit(1);
        }
        best.seconds = std::min(best.seconds, bench::Seconds(start));
        best.peakKiB = std::max(best.peakKiB, usage.ru_maxrss);
        const auto cpu = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        best.cpuSeconds = std::min(best.cpuSeconds, cpu(usage.ru_utime) + cpu(usage.ru_stime));
    }
    return best;
}

// Wall time and CPU time, each with its ratio to the reference; the CPU time is the steadier on a
// shared machine.
void Row(const char* what, const Measured& m, const Measured& reference) {
    std::printf("%-44s %8.1f ms %7.3fx %8.1f ms %7.3fx %8.1f MiB\n", what, m.seconds * 1e3,
                m.seconds / reference.seconds, m.cpuSeconds * 1e3,
                m.cpuSeconds / reference.cpuSeconds, static_cast<double>(m.peakKiB) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const std::string bmp = (bench::WorkDir() / "report.bmp").string();
    const std::string json = (bench::WorkDir() / "report.json").string();
    const std::string random = bench::RandomFile(mib << 20);
    const std::string executables = bench::ExecutablesFile(mib << 20);
    bench::Warm(random);
    bench::Warm(executables);
    std::printf("%-44s %11s %8s %11s %8s %12s\n", "", "wall", "ratio", "cpu", "ratio", "peak");
    for (const auto& [name, file] :
         {std::pair{"random", random}, std::pair{"executables", executables}}) {
        const Measured picture = Command({"--output", bmp, file}, 5);
        const Measured reports = Command({"--output", bmp, "--summary", "--json", json, file}, 5);
        Row((std::string(name) + ": picture alone").c_str(), picture, picture);
        Row((std::string(name) + ": picture, --summary and --json").c_str(), reports, picture);
    }
    const Measured both = Command({"--output", bmp, random, executables}, 5);
    const Measured compare = Command({"--output", bmp, "--compare", random, executables}, 5);
    Row("two files: picture alone", both, both);
    Row("two files: picture and --compare", compare, both);
}
