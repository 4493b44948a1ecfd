#include "platform/locale/DateLocale.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/app/Exceptions.h"

namespace platform {

namespace {

std::mutex g_overrideMutex;
std::optional<DateLocale> g_override;

// One conversion of a strftime format, with the literal text before it.
struct FormatField {
  char conversion;
  std::string literalBefore;
};

// Splits a format into its conversions; the composite ones are expanded.
std::vector<FormatField> ParseFormat(const std::string& format) {
  std::vector<FormatField> fields;
  std::string literal;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal += format[i];
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && format[j] != '\0' && std::strchr("_-0^#", format[j])) ++j;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) break;
    const char c = format[j];
    i = j;
    const char* expansion = nullptr;
    switch (c) {
      case '%': literal += '%'; continue;
      case 'n': literal += '\n'; continue;
      case 't': literal += '\t'; continue;
      case 'D': expansion = "%m/%d/%y"; break;
      case 'F': expansion = "%Y-%m-%d"; break;
      case 'T': expansion = "%H:%M:%S"; break;
      case 'R': expansion = "%H:%M"; break;
      case 'r': expansion = "%I:%M:%S %p"; break;
      default: break;
    }
    if (expansion) {
      std::vector<FormatField> inner = ParseFormat(expansion);
      inner.front().literalBefore = literal + inner.front().literalBefore;
      literal.clear();
      fields.insert(fields.end(), inner.begin(), inner.end());
      continue;
    }
    fields.push_back({c, literal});
    literal.clear();
  }
  return fields;
}

char DateFieldKind(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e': return 'd';
    case 'm':
    case 'b':
    case 'B':
    case 'h': return 'm';
    case 'y':
    case 'Y':
    case 'C':
    case 'G':
    case 'g': return 'y';
    default: return 0;
  }
}

bool UsableSeparator(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The literal text between a field and the next one; empty when none follows.
std::string SeparatorAfter(const std::vector<FormatField>& fields, size_t index) {
  return index + 1 < fields.size() ? fields[index + 1].literalBefore : std::string();
}

// Reads a run of digits; at most nine so the value stays in range.
bool ReadNumber(const std::string& s, size_t& pos, int& value) {
  size_t start = pos;
  int64_t v = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
    if (pos - start >= 9) return false;
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  value = static_cast<int>(v);
  return true;
}

bool ReadLiteral(const std::string& s, size_t& pos, const std::string& literal) {
  if (literal.empty() || s.compare(pos, literal.size(), literal) != 0) return false;
  pos += literal.size();
  return true;
}

size_t SkipBlanks(const std::string& s, size_t pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  return pos;
}

}  // namespace

DateLocale DateLocaleFromFormats(const std::string& dateFormat, const std::string& timeFormat) {
  DateLocale result;
  const std::vector<FormatField> date = ParseFormat(dateFormat);
  std::string kinds;
  size_t first = date.size();
  for (size_t k = 0; k < date.size(); ++k) {
    const char kind = DateFieldKind(date[k].conversion);
    if (!kind || kinds.find(kind) != std::string::npos) continue;
    if (kinds.empty()) first = k;
    kinds += kind;
  }
  if (kinds.size() == 3) {
    result.DateOrder = kinds[0] == 'y' ? 2 : (kinds[0] == 'd' ? 1 : 0);
    const std::string sep = SeparatorAfter(date, first);
    if (UsableSeparator(sep)) result.DateSeparator = sep;
  }
  const std::vector<FormatField> time = ParseFormat(timeFormat);
  for (size_t k = 0; k < time.size(); ++k) {
    const char c = time[k].conversion;
    if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
      const std::string sep = SeparatorAfter(time, k);
      if (UsableSeparator(sep)) result.TimeSeparator = sep;
      break;
    }
  }
  return result;
}

DateLocale UserDateLocale() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (g_override) return *g_override;
  }
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  if (!loc) return DateLocale();
  const std::string dateFormat = ::nl_langinfo_l(D_FMT, loc);
  const std::string timeFormat = ::nl_langinfo_l(T_FMT, loc);
  ::freelocale(loc);
  return DateLocaleFromFormats(dateFormat, timeFormat);
}

void SetDateLocaleOverride(const std::optional<DateLocale>& locale) {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_override = locale;
}

bool TryStrToDateTime(const std::string& text, const DateLocale& locale, TDateTime& out) {
  size_t pos = SkipBlanks(text, 0);
  int n[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !ReadLiteral(text, pos, locale.DateSeparator)) return false;
    if (!ReadNumber(text, pos, n[k])) return false;
  }
  int year, month, day;
  switch (locale.DateOrder) {
    case 0: month = n[0], day = n[1], year = n[2]; break;
    case 1: day = n[0], month = n[1], year = n[2]; break;
    default: year = n[0], month = n[1], day = n[2]; break;
  }
  int hour = 0, minute = 0, second = 0;
  const size_t afterDate = pos;
  pos = SkipBlanks(text, pos);
  if (pos < text.size()) {
    if (pos == afterDate) return false;
    if (!ReadNumber(text, pos, hour) || !ReadLiteral(text, pos, locale.TimeSeparator) || !ReadNumber(text, pos, minute))
      return false;
    if (ReadLiteral(text, pos, locale.TimeSeparator) && !ReadNumber(text, pos, second)) return false;
    pos = SkipBlanks(text, pos);
    if (pos != text.size()) return false;
  }
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  out = ComposeDateTime(date, time);
  return true;
}

TDateTime StrToDateTime(const std::string& text, const DateLocale& locale) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, locale, value)) throw EConvertError("'" + text + "' is not a valid date and time");
  return value;
}

}  // namespace platform
