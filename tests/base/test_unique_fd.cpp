// The descriptor owner closes exactly once, whoever holds the descriptor last.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

#include "base/unique_fd.h"

namespace bytedist {
namespace {

// Takes a real descriptor through moves, release and reset, and asks the kernel with fcntl whether
// its number is still open, which the owner's own state cannot prove.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverHoldsItLast) {
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);  // a moved-from owner holds nothing
        EXPECT_EQ(second.Get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(IsOpen(raw));
        EXPECT_EQ(third.Get(), raw);
    }
    // Must come before the next open, which takes the lowest free number and so could make raw
    // look open again.
    EXPECT_FALSE(IsOpen(raw));

    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    UniqueFd held(other);
    EXPECT_EQ(held.Release(), other);
    EXPECT_FALSE(held);
    EXPECT_TRUE(IsOpen(other));
    // After Release nobody owns the descriptor, so held takes it back for the empty Reset to
    // close.
    held.Reset(other);
    held.Reset();
    EXPECT_FALSE(IsOpen(other));
    EXPECT_FALSE(UniqueFd(-1));
}

}  // namespace
}  // namespace bytedist
