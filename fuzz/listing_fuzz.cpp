// Listing lines as the FTP component delivers them: each line parsed, its
// time read, and the entry taken (or skipped) by the collection module.

#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "collection/TBBSmodule.h"
#include "platform/app/Exceptions.h"
#include "platform/ftp/TipwFTP.h"
#include "platform/locale/Locale.h"

using namespace platform;

namespace {

TBBSmodule* module = nullptr;

bool IsFileTimeText(const std::string& t) {
  // "Mon D HH:MM" or "Mon D YYYY": three words joined by single blanks.
  const size_t a = t.find(' ');
  const size_t b = a == std::string::npos ? a : t.find(' ', a + 1);
  return a == 3 && b != std::string::npos && b > a + 1 && b + 1 < t.size() && t.find(' ', b + 1) == std::string::npos;
}

// A listed time: EConvertError is its only failure.
void ReadTime(const std::string& text) {
  FILETIME time;
  try {
    TBBSmodule::ParseListingTime(text, time);
  } catch (const EConvertError&) {
  }
}

void OneLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  ReadTime(line);
  TipwFTP::ListLine entry;
  if (!TipwFTP::ParseListLine(line, entry)) return;
  FUZZ_CHECK(!entry.FileName.empty(), line);
  FUZZ_CHECK(line.size() > entry.FileName.size() &&
                     line.compare(line.size() - entry.FileName.size(), std::string::npos, entry.FileName) == 0 ||
                 line.find(entry.FileName + " -> ") != std::string::npos,
             line);
  FUZZ_CHECK(entry.FileSize >= 0, line);
  FUZZ_CHECK(IsFileTimeText(entry.FileTime), line + " | " + entry.FileTime);
  FUZZ_CHECK(entry.IsDir == (line[line.find_first_not_of(" \t")] == 'd'), line);

  const size_t before = module->ListEntries->size();
  module->ipwFTPDirList(nullptr, line, entry.FileName, entry.IsDir, entry.FileSize, entry.FileTime);
  const bool taken = module->ListEntries->size() == before + 1;
  FUZZ_CHECK(taken || module->ListEntries->size() == before, line);
  // A name that would leave the download directory or not fit is skipped.
  const std::string& n = entry.FileName;
  const bool safe = n[0] != '.' && n.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
                    n.size() <= RemoteFileEntry::kNameLimit;
  if (!safe) FUZZ_CHECK(!taken, line);
  if (!taken) return;
  const RemoteFileEntry& e = module->ListEntries->back();
  const size_t length = strnlen(e.Name, RemoteFileEntry::kNameLimit + 1);
  FUZZ_CHECK(length <= RemoteFileEntry::kNameLimit, line);
  FUZZ_CHECK(std::string(e.Name, length) == LowerCase(n), line);
  FUZZ_CHECK(e.IsDir == (entry.IsDir ? 1 : 0), line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  module = new TBBSmodule(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= listing.size()) {
    const size_t nl = std::min(listing.find('\n', start), listing.size());
    OneLine(listing.substr(start, nl - start));
    start = nl + 1;
  }
  module->ClearEntryList(module->ListEntries.get());
  return 0;
}
