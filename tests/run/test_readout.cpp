// The readout of a point of the diagram, from a real run over small files whose figures are known:
// a table of points and the lines expected there.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run/analysis_run.h"
#include "run/readout.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::TempDir;

const ReadoutWords kWords = {
    "column: %1 | %2 | %3",
    "height %1 %",
    "[%1] %2",
    {"byte %1 '%2' %3 % count %4 acc %5", "pair %1 '%2' %3 % count %4 acc %5",
     "triple %1 '%2' %3 % count %4 acc %5"},
    {"byte -", "pair -", "triple -"},
    "and %1 more",
};

std::vector<DrawnFile> RunColumns(const std::vector<std::string>& paths, int width, int height) {
    auto tables = std::make_unique<PercentTables>();
    TBitmap picture;
    std::vector<DrawnFile> files;
    RunObserver observer;
    observer.columns = [&](std::size_t, DrawnFile file) { files.push_back(std::move(file)); };
    RunAnalysis(*tables, picture, RunRequest{width, height, 100, paths}, observer);
    return files;
}

// 296 pixels wide: plotW 256, one byte value per column. "AAAAB" holds A 4 times of 5, AA 3 of 4,
// AAA 2 of 3; the accumulated triple value is two float shares of 100/3, 66.666664.
TEST(Readout, LinesForColumnsOfKnownFiles) {
    TempDir dir;
    const std::string a = dir.File("aaaab", "AAAAB");
    const std::string x = dir.File("xyz", "xyzzy");
    const std::vector<DrawnFile> files = RunColumns({a, x}, 296, 230);
    ASSERT_EQ(files.size(), 2u);

    struct Row {
        const char* name;
        int x, y;
        std::vector<std::string> lines;
    };
    const std::string columnA =
        "column: 41 \u00abA\u00bb | 41 00 \u00abA.\u00bb \u2013 41 ff \u00abA.\u00bb | "
        "41 00 00 \u00abA..\u00bb \u2013 41 ff ff \u00abA..\u00bb";
    const std::vector<Row> rows = {
        {"the peak of A at 40 %",
         95,
         130,
         {columnA, "height 40.000 %", "[1] " + a, "byte 41 'A' 80.000000 % count 4 acc 80.000000",
          "pair 41 41 'AA' 75.000000 % count 3 acc 75.000000",
          "triple 41 41 41 'AAA' 66.666667 % count 2 acc 66.666664", "[2] " + x, "byte -", "pair -",
          "triple -"}},
        {"B: a byte, no pair or triple starts with it",
         96,
         210,
         {"column: 42 \u00abB\u00bb | 42 00 \u00abB.\u00bb \u2013 42 ff \u00abB.\u00bb | "
          "42 00 00 \u00abB..\u00bb \u2013 42 ff ff \u00abB..\u00bb",
          "height 0.000 %", "[1] " + a, "byte 42 'B' 20.000000 % count 1 acc 20.000000", "pair -",
          "triple -", "[2] " + x, "byte -", "pair -", "triple -"}},
        {"z of the second file, at the top",
         30 + 0x7a,
         10,
         {"column: 7a \u00abz\u00bb | 7a 00 \u00abz.\u00bb \u2013 7a ff \u00abz.\u00bb | "
          "7a 00 00 \u00abz..\u00bb \u2013 7a ff ff \u00abz..\u00bb",
          "height 100.000 %", "[1] " + a, "byte -", "pair -", "triple -", "[2] " + x,
          "byte 7a 'z' 40.000000 % count 2 acc 40.000000",
          "pair 7a 79 'zy' 25.000000 % count 1 acc 25.000000",  // the first of zy and zz
          "triple 7a 7a 79 'zzy' 33.333333 % count 1 acc 33.333332"}},
        {"left of the left axis", 29, 130, {}},
        {"right of the last column", 286, 130, {}},
        {"above the plot", 95, 9, {}},
        {"below the baseline", 95, 211, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReadoutLines(296, 230, 100, row.x, row.y, files, kWords, 8), row.lines)
            << row.name;
    }
}

// Where there are more columns than bytes, a column between two bytes' points lies in the band of
// the one before; its pairs are those at that column alone. With more files than are listed, a
// line counts the rest.
TEST(Readout, BandsAndTheCountOfFilesLeftOut) {
    TempDir dir;
    const std::string a = dir.File("a", std::string(10, '\x01'));
    const std::vector<DrawnFile> files = RunColumns({a, a, a}, 969, 449);
    // plotW 929: byte 1 lies at x = 33 and byte 2 at 37; at x = 34 lie the pairs from
    // ceil(4 * 65536 / 929) = 0x011b to ceil(5 * 65536 / 929) - 1 = 0x0160, and the triples from
    // ceil(4 * 2^24 / 929) = 0x011a2e to ceil(5 * 2^24 / 929) - 1 = 0x0160b9.
    const std::vector<std::string> lines = ReadoutLines(969, 449, 100, 34, 429, files, kWords, 2);
    const std::vector<std::string> expected = {
        "column: 01 \u00ab.\u00bb | 01 1b \u00ab..\u00bb \u2013 01 60 \u00ab.`\u00bb | "
        "01 1a 2e \u00ab...\u00bb \u2013 01 60 b9 \u00ab.`.\u00bb",
        "height 0.000 %",
        "[1] " + a,
        "byte 01 '.' 100.000000 % count 10 acc 100.000000",
        "pair -",
        "triple -",
        "[2] " + a,
        "byte 01 '.' 100.000000 % count 10 acc 100.000000",
        "pair -",
        "triple -",
        "and 1 more",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace bytedist
