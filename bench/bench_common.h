#pragma once
// Shared helpers of the timed benchmark programs: test files and a clock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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

}  // namespace bench
