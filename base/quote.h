#pragma once
// File names in messages for a terminal.

#include <string>
#include <string_view>

namespace bytedist {

// The name as it stands when it is valid UTF-8 without control characters; otherwise quoted as
// `ls` quotes it for a shell, $'...', with control characters and bytes that are not UTF-8 as
// escapes (a\nb becomes $'a\nb'), so that a name can neither break a message's line nor send
// the terminal an escape sequence.
std::string QuoteName(std::string_view name);

// The same for a reader that shows printable ASCII only (a bitmap face): the name as it stands
// when it is all printable ASCII, otherwise $'...' as above with every other byte an escape, the
// bytes of UTF-8 letters too (d\303\251j\303\240 for déjà).
std::string QuoteNameAscii(std::string_view name);

}  // namespace bytedist
