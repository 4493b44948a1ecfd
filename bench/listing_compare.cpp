// The lower bound of a listing comparison, as a careful engineer would write
// it: reads a long FTP listing (Unix ls form) from standard input and looks
// at the local copy of every listed file in one directory, by a stat of its
// name. A file is to be fetched when it is missing, or when its size or its
// last-write time differs from the listing's (the listed wall-clock time
// taken as UTC, to the minute). Prints each name to fetch, then
// "listed N, to fetch M".
//
//   curl -s ftp://host/dir/ | listing_compare local-directory

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// 0 to 11 for "Jan" to "Dec" in any case, -1 for anything else.
int MonthOf(const char* s) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(s, kMonths[m], 3) == 0) return m;
  return -1;
}

// The listing's time as Unix seconds: "Jun 5 15:30" in this year, or the
// last when that lies in the future; "Jun 5 2001" at midnight.
bool ListedTime(const char* month, const char* day, const char* timeOrYear, const tm& now, time_t& out) {
  tm t{};
  t.tm_mon = MonthOf(month);
  t.tm_mday = std::atoi(day);
  if (t.tm_mon < 0 || t.tm_mday <= 0) return false;
  if (std::strchr(timeOrYear, ':')) {
    t.tm_hour = std::atoi(timeOrYear);
    t.tm_min = std::atoi(std::strchr(timeOrYear, ':') + 1);
    t.tm_year = now.tm_year;
    const long listed = ((t.tm_mon * 100L + t.tm_mday) * 100 + t.tm_hour) * 100 + t.tm_min;
    const long current = ((now.tm_mon * 100L + now.tm_mday) * 100 + now.tm_hour) * 100 + now.tm_min;
    if (listed > current) --t.tm_year;
  } else {
    t.tm_year = std::atoi(timeOrYear) - 1900;
  }
  out = timegm(&t);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: listing_compare local-directory < listing\n");
    return 2;
  }
  const int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const time_t nowSeconds = time(nullptr);
  tm now{};
  gmtime_r(&nowSeconds, &now);
  long listed = 0, fetch = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, stdin)) {
    line[std::strcspn(line, "\r\n")] = '\0';
    // Mode, links, owner, group, size, month, day, time or year, then the
    // name (which may hold blanks).
    char* field[8];
    char* p = line;
    int n = 0;
    for (; n < 8; ++n) {
      while (*p == ' ') ++p;
      if (!*p) break;
      field[n] = p;
      while (*p && *p != ' ') ++p;
      if (*p) *p++ = '\0';
    }
    while (*p == ' ') ++p;
    if (n < 8 || !*p || *p == '.' || field[0][0] == 'd') continue;
    for (char* c = p; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    char* end = nullptr;
    const long long size = std::strtoll(field[4], &end, 10);
    time_t t = 0;
    if (*end || !ListedTime(field[5], field[6], field[7], now, t)) {
      std::fprintf(stderr, "listing_compare: cannot read the line of %s\n", p);
      return 1;
    }
    ++listed;
    struct stat st {};
    if (::fstatat(dir, p, &st, 0) != 0 || st.st_size != size || st.st_mtime != t) {
      std::printf("%s\n", p);
      ++fetch;
    }
  }
  ::close(dir);
  std::printf("listed %ld, to fetch %ld\n", listed, fetch);
  return std::ferror(stdin) ? 1 : 0;
}
