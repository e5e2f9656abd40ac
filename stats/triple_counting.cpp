#include "stats/triple_counting.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bytedist {

void CountDirect(const std::uint8_t* data, std::size_t from, std::size_t to,
                 WrappingCounters& counters) {
    // Far enough ahead for a miss to be over when the counter is reached: a miss that needs the
    // page tables walked as well (16 MiB of counters span more pages than the translation cache
    // holds) takes longer than one to the last-level cache. 256 counted executables 14-19 %
    // faster than 64 did.
    constexpr std::size_t kAhead = 256;
    std::uint32_t key = std::uint32_t{data[from - 2]} << 8 | data[from - 1];
    std::size_t i = from;
    for (; i + kAhead < to; ++i) {
        counters.Prefetch(std::uint32_t{data[i + kAhead - 2]} << 16 |
                          std::uint32_t{data[i + kAhead - 1]} << 8 | data[i + kAhead]);
        key = (key << 8 | data[i]) & 0xFFFFFF;
        counters.Add(key);
    }
    for (; i < to; ++i) {
        key = (key << 8 | data[i]) & 0xFFFFFF;
        counters.Add(key);
    }
}

void CountBucketed(const std::uint8_t* data, std::size_t from, std::size_t to,
                   WrappingCounters& counters, std::span<std::uint16_t> buckets) {
    // Every bucket has the same room. A triple whose bucket is full is counted straight, so that
    // no pass over the block is needed to size the buckets first. Places are 32-bit.
    const std::size_t room = std::min(buckets.size() / 256, std::size_t{1} << 23);
    std::array<std::uint32_t, 256> next{};
    std::array<std::uint32_t, 256> end{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        next[b] = static_cast<std::uint32_t>(b * room);
        end[b] = static_cast<std::uint32_t>(next[b] + room);
    }
    std::uint16_t* rest = buckets.data();
    // The last three bytes read are the low 24 bits of `window`.
    std::uint32_t window = std::uint32_t{data[from - 2]} << 8 | data[from - 1];
    for (std::size_t i = from; i < to; ++i) {
        window = window << 8 | data[i];
        const std::uint32_t b = (window >> 16) & 0xFF;
        const std::uint32_t at = next[b];
        if (at == end[b]) [[unlikely]] {
            counters.Add(window & 0xFFFFFF);
            continue;
        }
        rest[at] = static_cast<std::uint16_t>(window);
        next[b] = at + 1;
    }
    // Each bucket's 64 KiB of counters were last used a block ago and have left the core's own
    // caches since. While one bucket is counted, the next one's counters are asked for in order, a
    // line for every four counts (a bucket of random bytes holds about 4,096 triples): read in
    // order, they arrive at the memory's full pace rather than one miss at a time.
    constexpr std::uint32_t kLines = 65536 / 64;
    for (std::uint32_t b = 0; b < 256; ++b) {
        const std::uint32_t first = b << 16;
        const std::uint32_t following = (b + 1) << 16;
        const auto start = static_cast<std::uint32_t>(b * room);
        std::uint32_t line = b + 1 < 256 ? 0 : kLines;
        for (std::uint32_t j = start; j < next[b]; ++j) {
            if ((j - start) % 4 == 0 && line < kLines) counters.Prefetch(following | (line++ << 6));
            counters.Add(first | rest[j]);
        }
    }
}

// Sampled at 4,096 places spread over the block: random or compressed data gives nearly all
// samples distinct; executables, text and images repeat many. An odd stride keeps periodic data
// from being sampled at one phase.
bool ManyDistinct(const std::uint8_t* data, std::size_t from, std::size_t to) {
    constexpr std::size_t kSamples = 4096;
    if (to - from < 16 * kSamples) return false;
    std::array<std::uint64_t, 1024> seen{};  // one bit for each of 65,536 hash values
    // Odd, and small enough that the last sample lies inside the block.
    const std::size_t stride = (to - from) / kSamples - ((to - from) / kSamples % 2 == 0 ? 1 : 0);
    std::size_t distinct = 0;
    for (std::size_t s = 0; s < kSamples; ++s) {
        const std::size_t i = from + s * stride;
        const std::uint32_t key =
            std::uint32_t{data[i - 2]} << 16 | std::uint32_t{data[i - 1]} << 8 | data[i];
        const std::uint32_t hash = (key * 2654435761u) >> 16;
        const std::uint64_t bit = std::uint64_t{1} << (hash & 63);
        distinct += (seen[hash >> 6] & bit) == 0 ? 1 : 0;
        seen[hash >> 6] |= bit;
    }
    // Random bytes give about 3,970 (hash collisions included), executables 1,400 to 3,000.
    return distinct > kSamples * 7 / 8;
}

namespace {

// Whether the kRunLine bytes from `at` all equal data[at]. Most lines that are not a run differ in
// their first eight bytes, which are looked at first.
bool OneValue(const std::uint8_t* data, std::size_t at) {
    constexpr std::uint64_t kEvery = 0x0101010101010101;
    const std::uint64_t pattern = kEvery * data[at];
    std::uint64_t first = 0;
    std::memcpy(&first, data + at, sizeof first);
    if (first != pattern) return false;
    std::array<std::uint64_t, kRunLine / 8> words{};
    std::memcpy(words.data(), data + at, kRunLine);
    std::uint64_t differ = 0;
    for (const std::uint64_t word : words) differ |= word ^ pattern;
    return differ == 0;
}

// Where the run of `value` that data[at] continues ends, looking no further than `to`. A run is
// compared 256 bytes a step, sixteen at a time where the processor has vectors of them: a block of
// one value is then looked at in a small part of the time its read takes.
std::size_t RunEnd(const std::uint8_t* data, std::size_t at, std::size_t to, std::uint8_t value) {
    constexpr std::size_t kStep = 256;
    constexpr std::uint64_t kEvery = 0x0101010101010101;
    const std::uint64_t pattern = kEvery * value;
#ifdef __SSE2__
    // Four chains of differences, so that each load need not wait for the one before.
    const __m128i wide = _mm_set1_epi8(static_cast<char>(value));
    const auto differ = [&](std::size_t k) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k)), wide);
    };
    for (; at + kStep <= to; at += kStep) {
        __m128i a = differ(at);
        __m128i b = differ(at + 16);
        __m128i c = differ(at + 32);
        __m128i d = differ(at + 48);
#pragma GCC unroll 4
        for (std::size_t k = at + 64; k < at + kStep; k += 64) {
            a = _mm_or_si128(a, differ(k));
            b = _mm_or_si128(b, differ(k + 16));
            c = _mm_or_si128(c, differ(k + 32));
            d = _mm_or_si128(d, differ(k + 48));
        }
        const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) != 0xFFFF) break;
    }
#else
    for (; at + kStep <= to; at += kStep) {
        std::uint64_t differ = 0;
        for (std::size_t k = 0; k < kStep; k += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + at + k, sizeof word);
            differ |= word ^ pattern;
        }
        if (differ != 0) break;
    }
#endif
    for (; at + 8 <= to; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + at, sizeof word);
        if (word != pattern) break;
    }
    while (at < to && data[at] == value) ++at;
    return at;
}

void CountStretch(const std::uint8_t* data, std::size_t from, std::size_t to,
                  WrappingCounters& counters, std::span<std::uint16_t> buckets) {
    if (from >= to) return;
    if (ManyDistinct(data, from, to)) {
        CountBucketed(data, from, to, counters, buckets);
    } else {
        CountDirect(data, from, to, counters);
    }
}

}  // namespace

// A run of value v over data[s .. e) makes every triple ending at s + 2 .. e - 1 the triple
// (v, v, v), and only those: the triples ending at s and s + 1 reach back before the run and are
// counted with the bytes before it. The run may begin up to two bytes before `from`, in the bytes
// that precede the block.
void CountBlock(const std::uint8_t* data, std::size_t from, std::size_t to,
                WrappingCounters& counters, std::span<std::uint16_t> buckets) {
    std::size_t counted = from;  // triples ending before this are counted
    std::size_t line = from;
    while (line + kRunLine <= to) {
        if (!OneValue(data, line)) {
            line += kRunLine;
            continue;
        }
        const std::uint8_t value = data[line];
        std::size_t begin = line;
        while (begin > from - 2 && data[begin - 1] == value) --begin;
        const std::size_t end = RunEnd(data, line + kRunLine, to, value);
        const std::size_t alike = std::max(begin + 2, counted);
        CountStretch(data, counted, alike, counters, buckets);
        const std::uint32_t v = value;
        counters.AddMany(v << 16 | v << 8 | v, end - alike);
        counted = end;
        line = end;
    }
    CountStretch(data, counted, to, counters, buckets);
}

}  // namespace bytedist
