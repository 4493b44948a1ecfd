#include "shell/Utils.h"

#include "platform/app/Application.h"
#include "platform/files/Clock.h"

using namespace platform;

int SkipSpaces(const char* text) {
  int n = 0;
  while (text[n] == ' ') ++n;
  return n;
}

int WordLength(const char* text) {
  int n = 0;
  if (text[0] == '"') {
    n = 1;
    while (text[n] != '\0' && text[n] != '"') ++n;
    if (text[n] == '"') ++n;
    return n;
  }
  while (text[n] != '\0' && text[n] != ' ') ++n;
  return n;
}

std::string GetWord(const std::string& line, int n) {
  // The line is read as a C text: an embedded NUL ends it.
  const char* p = line.c_str();
  p += SkipSpaces(p);
  for (int i = 1; i < n; ++i) {
    p += WordLength(p);
    p += SkipSpaces(p);
  }
  if (*p == '\0') return "";
  std::string word(p, static_cast<size_t>(WordLength(p)));
  if (!word.empty() && word[0] == '"') {
    word.erase(0, 1);
    if (!word.empty() && word.back() == '"') word.pop_back();
  }
  return word;
}

std::string SubstituteDate(const std::string& pattern, TDateTime time) {
  const DateTimeParts p = DecodeDateTime(time);
  std::string s = pattern;
  auto replaceFirst = [&s](const char* placeholder, int value) {
    const size_t at = s.find(placeholder);
    if (at == std::string::npos) return;
    char digits[3] = {static_cast<char>('0' + (value / 10) % 10), static_cast<char>('0' + value % 10), 0};
    s.replace(at, 2, digits);
  };
  replaceFirst("dd", p.Day);
  replaceFirst("uu", p.Hour);
  replaceFirst("mm", p.Month);
  return s;
}

std::string ClockText() {
  const DateTimeParts p = DecodeDateTime(Now());
  // Called for every log line: the digits are placed directly.
  const char text[] = {static_cast<char>('0' + p.Minute / 10), static_cast<char>('0' + p.Minute % 10), ':',
                       static_cast<char>('0' + p.Second / 10), static_cast<char>('0' + p.Second % 10), ' '};
  return std::string(text, sizeof text);
}

void Delay(double seconds) {
  Clock& clock = Clock::Get();
  const int64_t start = clock.WallSeconds();
  while (static_cast<double>(clock.WallSeconds() - start) < seconds) {
    Application::ProcessMessages();
    Application::ProcessMessages();
    clock.Sleep(200);
  }
}
