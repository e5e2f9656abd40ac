#pragma once
// The value of an entry after k float additions of the same share, without doing k additions.

#include <cstdint>
#include <vector>

namespace bytedist {

// start + share + share + ... (count additions), each sum rounded to the nearest float, ties to
// even: the literal loop that AddRepeated must equal bit for bit.
float AddRepeatedLiteral(float start, float share, std::uint64_t count);

// The same value in time that grows with the number of binades crossed, not with count.
//
// Why a closed form exists: while x lies in one binade [2^e, 2^(e+1)), x is a multiple of the
// binade's ulp u and every sum x + share below 2^(e+1) rounds to a multiple of u, so the step is
// x -> x + u * round(share / u). Only a tie (share / u ending in exactly .5) depends on x: ties go
// to the even multiple, so once x / u is even the step is the constant u * rint(share / u) (an
// even number of ulps) and x / u stays even. Hence, inside a binade, the run of additions is an
// arithmetic progression whose length follows from the distance to the binade's top; the steps
// that cross into the next binade, and one step to make x / u even, are done literally.
// For start values that are negative, infinite or NaN (which the tables never hold) it falls back
// to the literal loop, stopping early once an addition no longer changes the value.
float AddRepeated(float start, float share, std::uint64_t count);

// Results of count additions of one share to +0.0, cached for the small counts that most entries
// have: entries that start from zero and share a count share the result.
class ZeroStartSums {
public:
    // 256 KiB of sums: room for the counts of nearly every entry of a file, and still small
    // enough to stay in the processor's cache while the entries are visited.
    static constexpr std::uint64_t kCached = 1 << 16;

    explicit ZeroStartSums(float share) : share_(share), sums_{0.0f} {}
    float operator()(std::uint64_t count) {
        return count < sums_.size() ? sums_[count] : Extend(count);
    }
    // Room for counts up to maxCount (at most kCached), allocated now.
    void Reserve(std::uint64_t maxCount);
    // The results for 0 to count additions (count below kCached), as one array: valid until a
    // larger count than reserved is asked for.
    const float* Through(std::uint64_t count) {
        if (count >= sums_.size()) Extend(count);
        return sums_.data();
    }

private:
    float Extend(std::uint64_t count);

    float share_;
    std::vector<float> sums_;  // sums_[k] = k additions, grown on demand up to kCached
};

}  // namespace bytedist
