#pragma once
// Real zip archives made by the tests with the libzip writer.

#include <cstdint>
#include <string>
#include <vector>

namespace tidewell_test {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a directory entry
  std::string data;
  bool store = false;  // no compression, so a test can find the data
  uint16_t dosDate = 0, dosTime = 0;
  std::string password = "";  // encrypted with it (AES-256) when not empty
};

void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);
// Flips one byte of an entry's data, `at` bytes after its start.
void CorruptEntry(const std::string& archive, const std::string& name, size_t at);
// Makes the entry's headers (local and central) declare an unpacked size
// other than its data's.
void DeclareSize(const std::string& archive, const std::string& name, uint32_t size);

}  // namespace tidewell_test
