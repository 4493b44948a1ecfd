#include "platform/locale/Locale.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "platform/app/Exceptions.h"

namespace platform {

std::string UpperCase(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerCase(const std::string& s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool SameText(const std::string& a, const std::string& b) { return UpperCase(a) == UpperCase(b); }

int CompareTextLocale(const std::string& a, const std::string& b) {
  const std::string ua = UpperCase(a), ub = UpperCase(b);
  // strcoll stops at a NUL; the names compared here hold none.
  int r = std::strcoll(ua.c_str(), ub.c_str());
  if (r == 0) r = ua.compare(ub);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool TryStrToInt(const std::string& s, int32_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(const std::string& s) {
  int32_t v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + s + "' is not a valid integer value");
  return v;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

}  // namespace platform
