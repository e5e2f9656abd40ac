// File names between bytes and UTF-16 text: valid UTF-8 decodes as usual, every other byte
// survives as a lone surrogate, and the way back gives the same bytes.

#include <gtest/gtest.h>

#include <string>

#include "base/filename.h"

namespace bytedist {
namespace {

struct Case {
    std::string bytes;
    std::u16string text;
};

TEST(FileName, DecodesValidUtf8AndEscapesEveryOtherByte) {
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {std::string("nul\0in", 6), std::u16string(u"nul\0in", 6)},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},                // outside the BMP: a surrogate pair
        {"\xe9t\xe9", u"\xdce9t\xdce9"},                    // Latin-1
        {"\xc3", u"\xdcc3"},                                // sequence cut short
        {"\xc0\x80", u"\xdcc0\xdc80"},                      // overlong
        {"a\xed\xa0\x80z", u"a\xdced\xdca0\xdc80z"},        // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},  // above U+10FFFF
        {"\xff\xfe", u"\xdcff\xdcfe"},
        {"\xef\xbb\xbf"
         "bom\xef\xbb\xbf",
         u"\ufeffbom\ufeff"},  // U+FEFF is a character like any other
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileNameText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(FileNameBytes(c.text), c.bytes) << c.bytes;
    }
}

TEST(FileName, OtherLoneSurrogatesBecomeQuestionMarks) {
    EXPECT_EQ(FileNameBytes(u"a\xd800z"), "a?z");
    EXPECT_EQ(FileNameBytes(u"\xdc7f"), "?");
    EXPECT_EQ(FileNameBytes(u"\xdfff\xd83d"), "??");
}

}  // namespace
}  // namespace bytedist
