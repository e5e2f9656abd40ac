// File names between the system's bytes and QString: every byte sequence comes back as it was.

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "platform/filename.h"

namespace bytedist {
namespace {

TEST(FileNames, EveryByteSequenceSurvivesTheRoundTrip) {
    const std::string samples[] = {"",
                                   "plain",
                                   "caf\xc3\xa9",
                                   "\xe9t\xe9",
                                   "\xff\xfe",
                                   "\xc3",
                                   "a\xed\xa0\x80z",
                                   "\xf0\x9f\x98\x80",
                                   "\xf4\x90\x80\x80",
                                   std::string("nul\0in", 6)};
    for (const std::string& s : samples) EXPECT_EQ(FileNameBytes(FileNameQString(s)), s);
    EXPECT_EQ(FileNameQString("caf\xc3\xa9"), QString::fromUtf8("café"));
}

}  // namespace
}  // namespace bytedist
