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

}  // namespace bytedist
