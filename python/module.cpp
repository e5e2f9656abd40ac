// The extension module bytedist._bytedist: the C++ side of the package. bytedist/__init__.py
// wraps it in the public functions and classes; this layer takes and gives plain tuples of numpy
// arrays, releases the GIL for everything that reads files or walks tables, and turns C++
// exceptions into Python ones at the boundary.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diagram/bmp.h"
#include "diagram/diagram.h"
#include "diagram/pair_map.h"
#include "png/png.h"
#include "python/core.h"
#include "report/report.h"
#include "run/analysis_run.h"
#include "stats/counts.h"
#include "stats/tables.h"

namespace py = pybind11;

namespace bytedist::python {
namespace {

template <class T>
using Array = py::array_t<T, py::array::c_style>;

// (index uint32[n] or None, count uint[n]): one table's non-zero entries listed, index
// ascending, with counts of any unsigned width; or, with no index, every entry's count (uint64).
using TableTuple = std::tuple<std::optional<Array<std::uint32_t>>, py::array>;
// (size, bytes, pairs, triples), each table a TableTuple (the triples always listed): the form
// in which counts cross the boundary both ways.
using CountsTuple = std::tuple<std::uint64_t, TableTuple, TableTuple, TableTuple>;

template <class T>
std::span<const T> View(const Array<T>& array) {
    return {array.data(), static_cast<std::size_t>(array.size())};
}

// The tables of the calling thread, made on its first call and reused from file to file:
// clearing them costs what the last file touched, where fresh ones would cost 64 MiB each time.
PercentTables& ThreadTables() {
    thread_local PercentTables tables;
    return tables;
}

// An array over the values, which it takes over rather than copies: the triples of a large file
// can take hundreds of MiB, and a copy would hold them twice.
template <class T>
Array<T> Owning(std::vector<T>&& values) {
    auto held = std::make_unique<std::vector<T>>(std::move(values));
    const py::capsule owner(held.get(),
                            [](void* p) { delete static_cast<std::vector<T>*>(p); });  // NOLINT
    std::vector<T>* vector = held.release();  // the capsule owns it now
    return Array<T>(static_cast<py::ssize_t>(vector->size()), vector->data(), owner);
}

// The counts in the narrowest unsigned type that holds the largest of them: the counts of a
// small file take a byte or two each rather than eight.
template <class T>
py::array NarrowedTo(const std::vector<std::uint64_t>& counts) {
    Array<T> out(static_cast<py::ssize_t>(counts.size()));
    std::transform(counts.begin(), counts.end(), out.mutable_data(),
                   [](std::uint64_t n) { return static_cast<T>(n); });
    return out;
}

py::array Narrowed(std::vector<std::uint64_t>&& counts) {
    const std::uint64_t largest =
        counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    if (largest <= std::numeric_limits<std::uint8_t>::max())
        return NarrowedTo<std::uint8_t>(counts);
    if (largest <= std::numeric_limits<std::uint16_t>::max())
        return NarrowedTo<std::uint16_t>(counts);
    if (largest <= std::numeric_limits<std::uint32_t>::max())
        return NarrowedTo<std::uint32_t>(counts);
    return Owning(std::move(counts));
}

TableTuple ToTuple(Sparse&& table) {
    return {Owning(std::move(table.index)), Narrowed(std::move(table.count))};
}

CountsTuple ToTuple(Listing&& listing) {
    return {listing.size, ToTuple(std::move(listing.bytes)), ToTuple(std::move(listing.pairs)),
            ToTuple(std::move(listing.triples))};
}

// The bytes of a path as the system takes them. A NUL would end the name early, so that another
// file than the one named is read: refused, as Python's own file functions refuse it.
std::string PathName(const py::bytes& path) {
    std::string name = path;
    if (name.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    return name;
}

void CheckSide(const char* what, int side) {
    if (side < 1 || side > kMaxPictureSide) {
        throw std::invalid_argument(std::string(what) + " must be from 1 to " +
                                    std::to_string(kMaxPictureSide) + ", not " +
                                    std::to_string(side));
    }
}

// The size and scale of a diagram, checked before anything is drawn.
void CheckDiagram(int width, int height, int scale) {
    CheckSide("width", width);
    CheckSide("height", height);
    if (scale < 1 || scale > 100)
        throw std::invalid_argument("scale must be from 1 to 100, not " + std::to_string(scale));
}

// Draws a diagram into picture as the command draws its files: the empty diagram, then each
// layer put into the tables by load(tables, layer) and drawn over what is there. Called with the
// GIL released.
template <typename Load>
void DrawLayers(TBitmap& picture, int width, int height, int scale, std::size_t layers,
                const Load& load) {
    PercentTables tables;
    BlankPicture(picture, width, height);
    ClearTables(tables);
    DrawDiagram(tables, picture, scale);
    for (std::size_t i = 0; i < layers; ++i) {
        load(tables, i);
        DrawDiagram(tables, picture, scale);
    }
}

py::bytes BytesOf(const std::vector<std::uint8_t>& encoded) {
    return {reinterpret_cast<const char*>(encoded.data()),
            static_cast<py::ssize_t>(encoded.size())};
}

void CheckLength(const char* what, py::ssize_t length, py::ssize_t expected) {
    if (length != expected) {
        throw std::invalid_argument(std::string(what) + " must have " + std::to_string(expected) +
                                    " entries, not " + std::to_string(length));
    }
}

// One table of a counts tuple, checked, where it lies: the tuple must outlive the view.
TableView TableViewOf(Table table, const TableTuple& tuple) {
    const auto& [index, count] = tuple;
    const std::string name = TableName(table);
    if (count.ndim() != 1 || (count.flags() & py::array::c_style) == 0 ||
        count.dtype().kind() != 'u' ||
        (count.itemsize() != 1 && count.itemsize() != 2 && count.itemsize() != 4 &&
         count.itemsize() != 8)) {
        throw std::invalid_argument(name +
                                    " counts must be a one-dimensional array of unsigned "
                                    "integers");
    }
    const auto entries = static_cast<py::ssize_t>(TableEntries(table));
    TableView view;
    view.count = CountSpan(count.data(), static_cast<std::size_t>(count.size()),
                           static_cast<std::size_t>(count.itemsize()));
    if (!index) {
        if (table == Table::kTriple || count.itemsize() != sizeof(std::uint64_t))
            throw std::invalid_argument(name + " counts must come listed");
        CheckLength((name + " counts").c_str(), count.size(), entries);
        view.dense = true;
        return view;
    }
    CheckLength((name + " counts").c_str(), count.size(), index->size());
    view.index = View(*index);
    for (std::size_t i = 0; i < view.index.size(); ++i) {
        if (view.index[i] >= entries || (i > 0 && view.index[i] <= view.index[i - 1])) {
            throw std::invalid_argument(name + " indices must be ascending and below " +
                                        std::to_string(entries));
        }
    }
    return view;
}

// Counts from a tuple, checked as FromTuple checks them but for the positions, which the sums
// check, and left where they lie: the tuple must outlive the view.
CountsView ViewOf(const CountsTuple& tuple) {
    const auto& [size, bytes, pairs, triples] = tuple;
    return {size, TableViewOf(Table::kByte, bytes), TableViewOf(Table::kPair, pairs),
            TableViewOf(Table::kTriple, triples)};
}

// Counts from a tuple, checked: the report and the drawing trust them.
FileCounts FromTuple(const CountsTuple& tuple) {
    FileCounts counts = MakeCounts(ViewOf(tuple));
    CheckPositions(counts);
    return counts;
}

// (bytes float32[256], pairs float32[65536], triples float32[16777216]).
using TablesTuple = std::tuple<Array<float>, Array<float>, Array<float>>;

void Load(PercentTables& tables, const TablesTuple& values) {
    const auto& [bytes, pairs, triples] = values;
    CheckLength("bytes", bytes.size(), kByteEntries);
    CheckLength("pairs", pairs.size(), kPairEntries);
    CheckLength("triples", triples.size(), kTripleEntries);
    LoadTables(tables, View(bytes), View(pairs), View(triples));
}

py::object ExceptionFor(const CountFailure& failure, py::handle tooShort) {
    const auto filename = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefaultAndSize(
        failure.Path().data(), static_cast<py::ssize_t>(failure.Path().size())));
    if (failure.Kind() == Failure::kTooShort) {
        py::object error = tooShort(py::str("{}: {}").format(filename, failure.what()));
        error.attr("filename") = filename;
        return error;
    }
    // OSError(errno, text, filename) becomes the subclass errno names: FileNotFoundError,
    // PermissionError, IsADirectoryError...
    const auto osError = py::reinterpret_borrow<py::object>(PyExc_OSError);
    if (failure.Error() != 0) return osError(failure.Error(), failure.what(), filename);
    // Without an errno the file is named in the text: a filename attribute would make str()
    // print "[Errno None] None: ..." instead of the message.
    return osError(py::str("{}: {}").format(filename, failure.what()));
}

const char* FailureName(Failure kind) {
    switch (kind) {
        case Failure::kMissing:
            return "missing";
        case Failure::kNotOrdinary:
            return "not an ordinary file";
        case Failure::kTooShort:
            return "too short";
        case Failure::kOpen:
            return "cannot open";
        case Failure::kRead:
            break;
    }
    return "cannot read";
}

// The threads that count a large file, as count_files takes them: 1 or 2.
CountThreads Counting(int threads) {
    if (threads != 1 && threads != 2)
        throw std::invalid_argument("threads must be 1 or 2, not " + std::to_string(threads));
    return threads == 1 ? CountThreads::kOne : CountThreads::kTwo;
}

std::vector<std::string> PathNames(const std::vector<py::bytes>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const py::bytes& path : paths) names.push_back(PathName(path));
    return names;
}

// A FileSum for Python, where any thread may call it at any time: the calls take turns. Each lets
// the GIL go before it waits for its turn, so that a call waiting holds nothing the one at work
// needs.
struct SharedFileSum {
    explicit SharedFileSum(int threads) : sum(Counting(threads)) {}
    std::mutex mutex;
    FileSum sum;
};

// (counts, counted, [(path, reason, message), ...]), as count_files returns them.
py::tuple SummedTuple(SummedFiles&& summed) {
    py::list skips;
    for (const CountFailure& f : summed.skipped)
        skips.append(py::make_tuple(py::bytes(f.Path()), FailureName(f.Kind()), f.what()));
    return py::make_tuple(ToTuple(std::move(summed.sums)), summed.counted, skips);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pair maps

namespace {

void CheckCell(int cell) {
    if (cell < 1 || cell > kMaxPairMapCell)
        throw std::invalid_argument("cell must be from 1 to " + std::to_string(kMaxPairMapCell) +
                                    ", not " + std::to_string(cell));
}

// An empty picture of a map: (256 cell) x (256 cell) x 3 bytes, RGB.
Array<std::uint8_t> MapArray(int cell) {
    const auto side = static_cast<py::ssize_t>(kPairMapSide) * cell;
    return Array<std::uint8_t>({side, side, py::ssize_t{3}});
}

std::span<std::uint8_t> Pixels(Array<std::uint8_t>& array) {
    return {array.mutable_data(), static_cast<std::size_t>(array.size())};
}

// The pair maps of the tables, all on the scale of the largest count among them.
std::vector<Array<std::uint8_t>> PairMaps(const std::vector<Array<std::uint64_t>>& pairs,
                                          int cell) {
    CheckCell(cell);
    for (const Array<std::uint64_t>& p : pairs) CheckLength("pairs", p.size(), kPairEntries);
    std::vector<Array<std::uint8_t>> maps;
    maps.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) maps.push_back(MapArray(cell));
    std::vector<std::span<std::uint8_t>> out;
    out.reserve(maps.size());
    for (Array<std::uint8_t>& map : maps) out.push_back(Pixels(map));
    py::gil_scoped_release released;
    std::uint64_t largest = 0;
    for (const Array<std::uint64_t>& p : pairs) {
        const std::span<const std::uint64_t> counts = View(p);
        largest = std::max(largest, *std::max_element(counts.begin(), counts.end()));
    }
    const PairMapScale scale(largest);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        PairMapRgb(PairMapColours(View(pairs[i]), scale), cell, out[i]);
    return maps;
}

Array<std::uint8_t> PairDiffMap(const Array<std::uint64_t>& a, const Array<std::uint64_t>& b,
                                int cell) {
    CheckCell(cell);
    CheckLength("pairs", a.size(), kPairEntries);
    CheckLength("pairs", b.size(), kPairEntries);
    // The shares of a side without positions are not defined: there is nothing to compare.
    for (const auto& [side, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        const std::span<const std::uint64_t> counts = View(*side);
        if (std::all_of(counts.begin(), counts.end(), [](std::uint64_t n) { return n == 0; }))
            throw std::invalid_argument(std::string(name) + " has no pairs: no shares to compare");
    }
    Array<std::uint8_t> map = MapArray(cell);
    const std::span<std::uint8_t> out = Pixels(map);
    py::gil_scoped_release released;
    PairMapRgb(PairDiffColours(View(a), View(b)), cell, out);
    return map;
}

}  // namespace
}  // namespace bytedist::python

// A list of definitions: the count is the sum of the small lambdas' own branches, each of which
// stays well under the limit.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
PYBIND11_MODULE(_bytedist, m) {
    using namespace bytedist;
    using namespace bytedist::python;
    m.doc() = "The C++ side of bytedist; use the package bytedist.";

    // The type lives as long as the interpreter: the translator below may run until the end.
    static const py::handle tooShort = PyErr_NewExceptionWithDoc(
        "bytedist.TooShortError", "A file of 0, 1 or 2 bytes: it has no triple to take a share of.",
        PyExc_ValueError, nullptr);
    if (!tooShort) throw py::error_already_set();
    m.attr("TooShortError") = tooShort;
    m.attr("MAX_SIDE") = kMaxPictureSide;
    m.attr("DEFAULT_WIDTH") = kDefaultPictureWidth;
    m.attr("DEFAULT_HEIGHT") = kDefaultPictureHeight;
    // The reasons count_files gives for a file it left out, spelled here alone.
    m.attr("REASON_MISSING") = FailureName(Failure::kMissing);
    m.attr("REASON_NOT_ORDINARY") = FailureName(Failure::kNotOrdinary);
    m.attr("REASON_TOO_SHORT") = FailureName(Failure::kTooShort);
    m.attr("REASON_CANNOT_OPEN") = FailureName(Failure::kOpen);
    m.attr("REASON_CANNOT_READ") = FailureName(Failure::kRead);
    // By value: pybind11 takes a plain function of this signature.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const CountFailure& failure) {
            const py::object error = ExceptionFor(failure, tooShort);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        } catch (const ProfileTooLarge& large) {
            PyErr_SetString(PyExc_MemoryError, large.what());
        }
    });

    m.def(
        "count",
        [](const py::bytes& path) {
            const std::string name = PathName(path);
            FileCounts counts;
            {
                py::gil_scoped_release released;
                counts = CountFileOnly(name);
            }
            return ToTuple(ListCounts(std::move(counts)));
        },
        py::arg("path"), "The exact counts of one file, as a counts tuple.");

    m.def(
        "entropy_profile",
        [](const py::bytes& path, std::uint32_t block, std::uint32_t step,
           std::optional<std::uint64_t> memory) {
            const std::string name = PathName(path);
            if (block == 0 || step == 0)
                throw std::invalid_argument("block and step must be 1 or more");
            ProfileColumns columns;
            {
                py::gil_scoped_release released;
                columns = ProfileOf(name, {block, step}, memory ? *memory : MemoryThereIs());
            }
            return std::make_tuple(Owning(std::move(columns.offset)),
                                   Owning(std::move(columns.length)),
                                   Owning(std::move(columns.entropy)));
        },
        py::arg("path"), py::arg("block"), py::arg("step"), py::arg("memory") = py::none(),
        "The entropy profile of one file: (offset uint64, length uint32, entropy float64); "
        "MemoryError where its columns would take more than `memory` bytes (by default the "
        "memory there is).");
    m.attr("PROFILE_ROW_BYTES") = kProfileRowBytes;

    m.def(
        "find",
        [](const py::bytes& path, const py::bytes& pattern, std::uint64_t maxCount) {
            const std::string name = PathName(path);
            const std::string bytes = pattern;
            if (bytes.empty() || bytes.size() > kMaxPatternBytes)
                throw std::invalid_argument("pattern must hold 1 to " +
                                            std::to_string(kMaxPatternBytes) + " bytes");
            if (maxCount == 0) throw std::invalid_argument("max_count must be 1 or more");
            std::vector<std::uint64_t> offsets;
            {
                py::gil_scoped_release released;
                const auto* const data = reinterpret_cast<const std::uint8_t*>(bytes.data());
                offsets = FindOffsets(name, {data, bytes.size()}, maxCount);
            }
            return Owning(std::move(offsets));
        },
        py::arg("path"), py::arg("pattern"), py::arg("max_count"),
        "The offsets where pattern starts in one file, up to max_count, as uint64.");

    m.def(
        "tables",
        [](const py::bytes& path) {
            const std::string name = PathName(path);
            Array<float> bytes(kByteEntries);
            Array<float> pairs(kPairEntries);
            Array<float> triples(kTripleEntries);
            Listing listing;
            {
                py::gil_scoped_release released;
                PercentTables& tables = ThreadTables();
                listing = ListCounts(CountFile(name, tables));
                std::ranges::copy(tables.BytePercent(), bytes.mutable_data());
                std::ranges::copy(tables.PairPercent(), pairs.mutable_data());
                std::ranges::copy(tables.TriplePercent(), triples.mutable_data());
            }
            return std::make_tuple(ToTuple(std::move(listing)), bytes, pairs, triples);
        },
        py::arg("path"), "The counts and the accumulated float tables of one file.");

    py::class_<FileClaims>(m, "FileClaims",
                           "Hands out the files of a list, one at a time, to a count_files "
                           "or FileSum.add running in another thread, until closed.")
        .def(py::init<>())
        .def("close", &FileClaims::Close, py::arg("size"),
             "Hands out nothing more; how many of the list's `size` files were handed out.")
        .def("taken", &FileClaims::Taken, py::arg("size"),
             "How many of the list's `size` files were handed out so far.");

    py::class_<SharedFileSum>(m, "FileSum",
                              "Counts of files summed over calls of add, until taken; calls "
                              "from several threads take turns.")
        .def(py::init([](int threads) { return std::make_unique<SharedFileSum>(threads); }),
             py::arg("threads") = 2)
        .def(
            "add",
            [](SharedFileSum& shared, const std::vector<py::bytes>& paths, FileClaims* claims) {
                const std::vector<std::string> names = PathNames(paths);
                py::gil_scoped_release released;
                const std::lock_guard lock(shared.mutex);
                shared.sum.Add(names, claims);
            },
            py::arg("paths"), py::arg("claims") = nullptr,
            "Counts the files into the sum (with claims, only those it hands out).")
        .def(
            "take",
            [](SharedFileSum& shared) {
                SummedFiles summed;
                {
                    py::gil_scoped_release released;
                    const std::lock_guard lock(shared.mutex);
                    summed = shared.sum.Take();
                }
                return SummedTuple(std::move(summed));
            },
            "The summed counts, how many files they are, and (path, reason, message) of each "
            "that could not be counted, since the last take; the sum is empty again.");

    m.def(
        "count_files",
        [](const std::vector<py::bytes>& paths, int threads) {
            const CountThreads counting = Counting(threads);
            const std::vector<std::string> names = PathNames(paths);
            SummedFiles summed;
            {
                py::gil_scoped_release released;
                summed = SumFiles(names, counting);
            }
            return SummedTuple(std::move(summed));
        },
        py::arg("paths"), py::arg("threads") = 2,
        "The summed counts of the files that could be counted, how many they are, and "
        "(path, reason, message) of each that could not; threads (1 or 2) count a large file.");

    m.def(
        "add",
        [](const CountsTuple& a, const CountsTuple& b) {
            const std::array<CountsView, 2> terms = {ViewOf(a), ViewOf(b)};
            Listing sum;
            {
                py::gil_scoped_release released;
                sum = SumCounts(terms);
            }
            return ToTuple(std::move(sum));
        },
        "The sum of two counts tuples; OverflowError where it exceeds 2^64 - 1.");

    m.def(
        "sum",
        [](const std::vector<CountsTuple>& terms) {
            std::vector<CountsView> views;
            views.reserve(terms.size());
            for (const CountsTuple& t : terms) views.push_back(ViewOf(t));
            Listing listing;
            {
                py::gil_scoped_release released;
                listing = SumCounts(views);
            }
            return ToTuple(std::move(listing));
        },
        "The sum of many counts tuples, merged where they lie.");

    m.def(
        "report",
        [](const CountsTuple& counts, std::size_t top, const std::optional<TablesTuple>& values) {
            const FileCounts c = FromTuple(counts);
            std::unique_ptr<PercentTables> accumulated;
            if (values) {
                accumulated = std::make_unique<PercentTables>();
                Load(*accumulated, *values);
            }
            py::gil_scoped_release released;
            const TableSet all(kAllTables.begin(), kAllTables.end());
            return JsonReport({MakeFileReport("", c, accumulated.get(), all, top)}, nullptr);
        },
        py::arg("counts"), py::arg("top"), py::arg("tables") = py::none(),
        "The command's JSON report of one distribution.");

    m.def(
        "compare",
        [](const CountsTuple& a, const CountsTuple& b, std::size_t top) {
            const auto first = std::make_shared<const FileCounts>(FromTuple(a));
            const auto second = std::make_shared<const FileCounts>(FromTuple(b));
            py::gil_scoped_release released;
            const TableSet all(kAllTables.begin(), kAllTables.end());
            const std::vector<Comparison> comparison = CompareAll({first, second}, all, top);
            const std::vector<FileReport> files = {MakeFileReport("", *first, nullptr, all, 0),
                                                   MakeFileReport("", *second, nullptr, all, 0)};
            return JsonReport(files, &comparison);
        },
        py::arg("a"), py::arg("b"), py::arg("top"),
        "The command's JSON report of two distributions with their comparison.");

    m.def(
        "draw",
        [](const py::list& layers, int width, int height, int scale, bool png) {
            // Each layer is ("exact", counts tuple) or ("tables", tables tuple), drawn one over
            // the other as the command draws its files.
            std::vector<FileCounts> exact(layers.size());
            std::vector<std::optional<TablesTuple>> values(layers.size());
            for (std::size_t i = 0; i < layers.size(); ++i) {
                const auto layer = layers[i].cast<py::tuple>();
                if (layer[0].cast<std::string>() == "exact") {
                    exact[i] = FromTuple(layer[1].cast<CountsTuple>());
                } else {
                    values[i] = layer[1].cast<TablesTuple>();
                }
            }
            CheckDiagram(width, height, scale);
            std::vector<std::uint8_t> encoded;
            {
                py::gil_scoped_release released;
                TBitmap picture;
                DrawLayers(picture, width, height, scale, layers.size(),
                           [&](PercentTables& tables, std::size_t i) {
                               if (values[i]) {
                                   Load(tables, *values[i]);
                               } else {
                                   LoadExactShares(tables, exact[i]);
                               }
                           });
                encoded = png ? EncodePng(picture) : EncodeBmp(picture);
            }
            return BytesOf(encoded);
        },
        py::arg("layers"), py::arg("width"), py::arg("height"), py::arg("scale"), py::arg("png"),
        "The diagram's BMP or PNG bytes.");

    m.def(
        "summary_and_diagrams",
        [](const CountsTuple& counts, std::size_t top, int width, int height, int scale) {
            // One conversion of the counts and one drawing serve the report and both pictures,
            // each the same bytes as report() and draw() give: a corpus's sum lists millions of
            // triples, and each conversion copies them.
            const FileCounts c = FromTuple(counts);
            CheckDiagram(width, height, scale);
            std::string report;
            std::vector<std::uint8_t> bmp;
            std::vector<std::uint8_t> png;
            {
                py::gil_scoped_release released;
                if (top != 0) {
                    const TableSet all(kAllTables.begin(), kAllTables.end());
                    report = JsonReport({MakeFileReport("", c, nullptr, all, top)}, nullptr);
                }
                TBitmap picture;
                DrawLayers(picture, width, height, scale, 1,
                           [&](PercentTables& tables, std::size_t) { LoadExactShares(tables, c); });
                bmp = EncodeBmp(picture);
                png = EncodePng(picture);
            }
            return py::make_tuple(report, BytesOf(bmp), BytesOf(png));
        },
        py::arg("counts"), py::arg("top"), py::arg("width"), py::arg("height"), py::arg("scale"),
        "The JSON report of one distribution (\"\" for top 0) and its diagram of exact shares "
        "as BMP and PNG bytes.");

    m.attr("MAX_PAIR_MAP_CELL") = kMaxPairMapCell;
    m.def("pair_maps", &PairMaps, py::arg("pairs"), py::arg("cell"),
          "RGB pictures of the pair tables, on the scale of their largest count.");
    m.def("pair_diff_map", &PairDiffMap, py::arg("a"), py::arg("b"), py::arg("cell"),
          "RGB picture of b's pair shares minus a's.");
}
