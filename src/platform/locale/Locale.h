#pragma once
// Text routines that follow the user's locale, and number conversions.

#include <cstdint>
#include <string>

namespace platform {

// Upper- and lower-casing of single-byte text in the user's locale.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
// Equality and order without regard to case.
bool SameText(const std::string& a, const std::string& b);
// <0, 0, >0; case-insensitive, in the user locale's collation.
int CompareTextLocale(const std::string& a, const std::string& b);

// A whole decimal number (optional blanks before an optional sign); raises
// EConvertError for anything else or a value outside the 32-bit range.
int32_t StrToInt(const std::string& s);
bool TryStrToInt(const std::string& s, int32_t& value);
std::string IntToStr(int64_t v);

}  // namespace platform
