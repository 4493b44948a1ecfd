// Writes sample weather products as the data server delivers them: one zip
// archive per product holding its 80-byte info file and its product file,
// laid out in the server's directories.
//
//   make-samples --out DIR [--now YYYYMMDDhhmmss]

#include <sys/stat.h>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "database/InfoRecord.h"
#include "database/StationRecord.h"

namespace {

// Generates a set of sample archives for one moment in time. main reads the options, cuts the
// moment down to the whole hour and walks a product table; for each row it makes the directory,
// derives the names, builds an info record and product data, and hands both to the zip writer.
// Station tables get computed values, texts a short forecast and images filler bytes. Nothing is
// random, so the contents depend only on the chosen moment. Two archives with fixed names follow
// after the table.
struct Stamp {
  int year, month, day, hour, minute, second;
  // Decimal packing, not a day count: 15 June 2001 becomes 20010615. Time works alike, so 14 h is
  // 140000 and 8 h is 80000, without a leading zero.
  int32_t Date() const { return year * 10000 + month * 100 + day; }
  int32_t Time() const { return hour * 10000 + minute * 100 + second; }
};

// fileName must equal the name of the second entry in the same archive, since the record refers to
// the product by it.
std::string InfoFile(int32_t version, const Stamp& s, int32_t regio, const std::string& fileName,
                     const std::string& info) {
  InfoRecord r;
  r.VersionNo = version;
  r.Date = s.Date();
  r.Time = s.Time();
  r.Regio = regio;
  r.FileName = fileName;
  r.InfoString = info;
  return r.ToBytes();
}

// Returns stations * steps records, all times of one station before the next station. The seed
// only shifts which values are missing.
std::string StationRecords(int stations, int steps, const Stamp& start, int stepHours, int seed) {
  std::string out;
  std::tm base{};
  base.tm_year = start.year - 1900;
  base.tm_mon = start.month - 1;
  base.tm_mday = start.day;
  base.tm_hour = start.hour;
  // timegm and gmtime_r both work in UTC, so adding hours never meets a clock change. Going
  // through time_t also carries over midnight: 22 h plus a step of 3 gives 1 h on the next day.
  const time_t t0 = timegm(&base);
  for (int st = 0; st < stations; ++st) {
    for (int k = 0; k < steps; ++k) {
      const time_t t = t0 + static_cast<time_t>(k) * stepHours * 3600;
      std::tm v{};
      gmtime_r(&t, &v);
      StationRecord r;
      // Stations are numbered 6200, 6210, 6220 and so on.
      r.Station = 6200 + st * 10;
      r.Date = (v.tm_year + 1900) * 10000 + (v.tm_mon + 1) * 100 + v.tm_mday;
      r.Time = v.tm_hour * 10000;
      for (size_t e = 0; e < StationElementCount; ++e) {
        const int n = static_cast<int>(e);
        // Hits every 17th element, moving one place forward with each lower sum: with st, k and
        // seed 0 it is element 0, with seed 2 it is element 15.
        const bool missing = (n + st + k + seed) % 17 == 0;  // a few missing values
        // The sine keeps float values between 2.5 and 22.5; the integer branch below stays within
        // 0 to 99.
        const double value = std::sin(n + k + st) * 10.0 + 12.5;
        if (StationElements[e].IsFloat)
          r.SetFloat(e, static_cast<float>(missing ? MissingValue : value));
        else
          r.SetInt(e, missing ? MissingValue : (n * 7 + k + st) % 100);
      }
      out += r.ToBytes();
    }
  }
  return out;
}

// A small valid JPEG-sized blob is not needed: the products are copied as they are.
std::string ImageBytes(const std::string& label) {
  // The space after the last escape matters: a hex digit there would be taken into the escape. The
  // loop then appends the label until 4096 bytes are reached, so the label must not be empty.
  std::string b = "\xFF\xD8\xFF\xE0 sample image " + label + " ";
  while (b.size() < 4096) b += label;
  return b;
}

// Makes each leading part in turn: "out/text" tries "out/" and then "out/text". Results of mkdir
// are ignored because a part that exists already fails as well; the stat at the end decides.
bool MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    if (path[i] == '/' || i + 1 == path.size()) ::mkdir(cur.c_str(), 0755);
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries, time_t mtime) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, data] : entries) {
    // libzip reads the buffer as late as zip_close and, with the last argument 1, frees it itself,
    // so it must come from malloc. At least one byte is asked for because malloc(0) may return
    // null.
    void* copy = std::malloc(data.size() ? data.size() : 1);
    std::memcpy(copy, data.data(), data.size());
    zip_source_t* src = zip_source_buffer(z, copy, data.size(), 1);
    const zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    // After a failed add the source still belongs to the caller and is freed here; after a
    // successful one it belongs to the archive. zip_discard drops the archive without writing it.
    if (idx < 0) {
      zip_source_free(src);
      zip_discard(z);
      return false;
    }
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), mtime, 0);
  }
  // The file is written at this point, so a full disk or an unwritable directory shows up in this
  // result.
  return zip_close(z) == 0;
}

struct Product {
  const char* dir;   // server directory
  const char* code;  // product code
  const char* ext;   // product file extension
  int productHours;  // products every n hours (for the names)
  const char* info;
};

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  time_t now = std::time(nullptr);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--now" && i + 1 < argc) {
      std::tm t{};
      if (!strptime(argv[++i], "%Y%m%d%H%M%S", &t)) {
        std::fprintf(stderr, "make-samples: --now takes YYYYMMDDhhmmss\n");
        return 2;
      }
      // Lets mktime find out whether summer time applies. The zero from the initialiser would mean
      // winter time and shift a summer moment by an hour.
      t.tm_isdst = -1;
      now = std::mktime(&t);
    } else {
      std::fprintf(stderr, "usage: make-samples --out DIR [--now YYYYMMDDhhmmss]\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: make-samples --out DIR [--now YYYYMMDDhhmmss]\n");
    return 2;
  }
  std::tm lt{};
  localtime_r(&now, &lt);
  // Local time with minutes and seconds dropped; the entries' file times still get the full moment
  // from now.
  const Stamp stamp{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, 0, 0};

  const Product products[] = {
      {"text", "wk", "txt", 1, "short range forecast"},
      {"text", "wl", "txt", 1, "medium range forecast"},
      {"table", "tk", "bin", 1, "hourly station forecast"},
      {"table", "tm", "bin", 1, "3-hourly station forecast"},
      {"table", "tl", "bin", 1, "daily station forecast"},
      {"obs", "ob", "bin", 1, "observations"},
      {"radarnl", "rn", "jpg", 1, "radar NL"},
      {"radardl", "rd", "jpg", 1, "radar D"},
      {"radargb", "rg", "jpg", 1, "radar GB/IRL"},
      {"charts", "pp", "jpg", 6, "pressure"},
      {"charts", "tn", "jpg", 6, "minimum temperature"},
      {"charts", "tx", "jpg", 6, "maximum temperature"},
      {"charts", "rr", "jpg", 6, "6-hourly precipitation"},
      {"charts", "pr", "jpg", 6, "daily precipitation"},
      {"sat", "ei", "jpg", 1, "satellite infrared"},
      {"sat", "ev", "jpg", 1, "satellite visible"},
  };
  int made = 0;
  for (const Product& p : products) {
    const std::string dir = out + "/" + p.dir;
    if (!MakeDirs(dir)) {
      std::fprintf(stderr, "make-samples: cannot make %s\n", dir.c_str());
      return 1;
    }
    // Names carry the day and the hour of the product ("rn1514.zip" for the
    // 15th at 14 h); charts run every six hours.
    const int hour = stamp.hour - stamp.hour % p.productHours;
    char base[32];
    std::snprintf(base, sizeof base, "%s%02d%02d", p.code, stamp.day, hour);
    // The archive keeps the lower-case name and its entries get the upper-case one: rn1514.zip
    // holds RN1514.INF and RN1514.JPG.
    std::string upper = base;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string ext = p.ext;
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Stamp s{stamp.year, stamp.month, stamp.day, hour, 0, 0};
    const std::string productFile = upper + "." + ext;
    const bool station = ext == "BIN";
    // Charts take the date and hour as version, for instance 2001061512, which still fits in 32
    // bits.
    const int32_t version = std::string(p.dir) == "charts" ? s.Date() * 100 + hour : 1;
    std::string data;
    if (station) {
      const int stepHours = std::string(p.code) == "tl" ? 24 : (std::string(p.code) == "tm" ? 3 : 1);
      // Observations hold a single time, forecasts eight. The running count serves as seed, so the
      // gaps fall differently in each table.
      data = StationRecords(3, std::string(p.code) == "ob" ? 1 : 8, s, stepHours, made);
    } else if (ext == "TXT") {
      data = std::string("Weather forecast (") + p.info + ") issued " + std::to_string(s.Date()) + " " +
             std::to_string(hour) + " h.\r\nDry at first, later some rain from the west.\r\n";
    } else {
      data = ImageBytes(upper);
    }
    const std::string zipPath = dir + "/" + base + ".zip";
    if (!WriteZip(zipPath, {{upper + ".INF", InfoFile(version, s, 1, productFile, p.info)}, {productFile, data}},
                  now)) {
      std::fprintf(stderr, "make-samples: cannot write %s\n", zipPath.c_str());
      return 1;
    }
    ++made;
  }
  // Forecast radar images (version 101) and an observation merge product.
  const Stamp s{stamp.year, stamp.month, stamp.day, stamp.hour, 0, 0};
  // WriteZip makes no directories; radarnl and obs exist by now because the table has rows for
  // both.
  WriteZip(out + "/radarnl/rn999999.zip",
           {{"RN999999.INF", InfoFile(101, s, 0, "RN999999.JPG", "forecast radar NL")},
            {"RN999999.JPG", ImageBytes("RN999999")}},
           now);
  WriteZip(out + "/obs/obzz.zip",
           {{"OBZZ.INF", InfoFile(1, s, 0, "OBZZ.BIN", "observations, merged")},
            {"OBZZ.BIN", StationRecords(5, 1, s, 1, 3)}},
           now);
  made += 2;
  std::printf("make-samples: %d archives in %s\n", made, out.c_str());
  return 0;
}
