#pragma once
// Text as the tables store it, and as the command lines are read: valid
// UTF-8. A text that is valid UTF-8 is kept as it is; any other text is read
// as Windows-1252 (the code page the data server writes its texts in, and a
// presentation program ported from Windows its commands) and converted.

#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Every byte read as a Windows-1252 character, written as UTF-8. The five
// bytes that code page leaves unassigned become the control characters of
// the same number.
std::string Windows1252ToUtf8(std::string_view text);
// The text as it is stored: unchanged when valid UTF-8, else converted.
std::string StoredText(std::string_view text);

}  // namespace platform
