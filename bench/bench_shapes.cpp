// The headless command on data shaped like disk images, memory dumps and sparse files, each
// against a reference measured in the same run, all files in the page cache:
//  1. A file of zeros, sparse (its holes read as zeros) and written, against reading it
//     (`cat FILE > /dev/null`).
//  2. A disk-image-like file (1 MiB blocks: half zero, a quarter random, a quarter executables,
//     interleaved) against the command on a file of its non-zero blocks alone.
// Each figure is the best of several runs; the wall time and the CPU time of all threads.
//   bench_shapes [MiB] [REFERENCE]   (size of the zeros; default 1024; the disk image is half
//                                     of it. REFERENCE: another build of the command, measured
//                                     beside this one on the same files)
// Large files go to $BENCH_DIR.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace {

// A file of `bytes` zeros with no data written: one hole.
std::string SparseZeros(std::uint64_t bytes) {
    const bench::fs::path p = bench::WorkDir() / ("sparse-zeros-" + std::to_string(bytes));
    if (bench::fs::exists(p) && bench::fs::file_size(p) == bytes) return p.string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::exit(1);
    ::close(fd);
    return p.string();
}

// A file of `bytes` zeros, every block written.
std::string WrittenZeros(std::uint64_t bytes) {
    const bench::fs::path p = bench::WorkDir() / ("written-zeros-" + std::to_string(bytes));
    if (bench::fs::exists(p) && bench::fs::file_size(p) == bytes) return p.string();
    std::ofstream out(p, std::ios::binary);
    const std::vector<char> block(1 << 20);
    for (std::uint64_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(
                                    std::min<std::uint64_t>(block.size(), bytes - done)));
    return p.string();
}

// The disk-image-like file of `mib` 1 MiB blocks (zero, random, zero, executables, ...) and the
// file of its non-zero blocks alone, in the same order.
std::pair<std::string, std::string> DiskImage(std::uint64_t mib) {
    const bench::fs::path image = bench::WorkDir() / ("disk-image-" + std::to_string(mib));
    const bench::fs::path filled = bench::WorkDir() / ("disk-image-filled-" + std::to_string(mib));
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (!bench::fs::exists(image) || bench::fs::file_size(image) != mib * kMiB ||
        !bench::fs::exists(filled) || bench::fs::file_size(filled) != mib / 2 * kMiB) {
        std::ifstream random(bench::RandomFile(mib / 4 * kMiB), std::ios::binary);
        std::ifstream executables(bench::ExecutablesFile(mib / 4 * kMiB), std::ios::binary);
        std::ofstream outImage(image, std::ios::binary);
        std::ofstream outFilled(filled, std::ios::binary);
        std::vector<char> block(kMiB);
        const std::vector<char> zeros(kMiB);
        for (std::uint64_t b = 0; b < mib; ++b) {
            if (b % 2 == 0) {
                outImage.write(zeros.data(), static_cast<std::streamsize>(kMiB));
                continue;
            }
            (b % 4 == 1 ? random : executables)
                .read(block.data(), static_cast<std::streamsize>(kMiB));
            outImage.write(block.data(), static_cast<std::streamsize>(kMiB));
            outFilled.write(block.data(), static_cast<std::streamsize>(kMiB));
        }
    }
    return {image.string(), filled.string()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::string reference = argc > 2 ? argv[2] : "";
    const std::string bmp = (bench::WorkDir() / "shapes.bmp").string();
    constexpr int kTimes = 5;
    const auto command = [&](const std::string& exe, const std::string& path) {
        return bench::Program({exe, "--output", bmp, path}, kTimes);
    };
    const auto row = [](const char* what, const bench::Measured& m, const bench::Measured& base) {
        std::printf("%-44s %9.1f %9.1f %9.1f %8.2fx %8.2fx\n", what, m.seconds * 1e3,
                    m.cpuSeconds * 1e3, static_cast<double>(m.peakKiB) / 1024.0,
                    m.seconds / base.seconds, m.cpuSeconds / base.cpuSeconds);
        std::fflush(stdout);
    };
    std::printf("%-44s %9s %9s %9s %9s %9s\n", "run", "wall ms", "cpu ms", "peak MiB", "wall x",
                "cpu x");

    for (const auto& [name, path] : {std::pair{"sparse zeros", SparseZeros(mib << 20)},
                                     std::pair{"written zeros", WrittenZeros(mib << 20)}}) {
        bench::Warm(path);
        const bench::Measured cat = bench::Program({"/bin/cat", path}, kTimes);
        std::printf("-- %s, %llu MiB (against cat)\n", name, static_cast<unsigned long long>(mib));
        row("cat", cat, cat);
        row("bytedist", command(BYTEDIST_EXE, path), cat);
        if (!reference.empty()) row("reference build", command(reference, path), cat);
    }

    const auto [image, filled] = DiskImage(mib / 2);
    bench::Warm(image);
    bench::Warm(filled);
    const bench::Measured base = command(BYTEDIST_EXE, filled);
    std::printf("-- disk image, %llu MiB (against its non-zero blocks)\n",
                static_cast<unsigned long long>(mib / 2));
    row("bytedist, non-zero blocks", base, base);
    row("bytedist, disk image", command(BYTEDIST_EXE, image), base);
    if (!reference.empty()) {
        const bench::Measured refBase = command(reference, filled);
        row("reference build, non-zero blocks", refBase, refBase);
        row("reference build, disk image", command(reference, image), refBase);
    }
}
