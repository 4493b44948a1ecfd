#include "support/ZipFiles.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/files/Files.h"
#include "platform/files/LittleEndian.h"

using namespace platform;

namespace tidewell_test {

void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(MapPath(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << code;
  for (const ZipEntry& e : entries) {
    const bool directory = !e.name.empty() && e.name.back() == '/';
    zip_int64_t i;
    if (directory) {
      i = zip_dir_add(z, e.name.c_str(), 0);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      ASSERT_NE(src, nullptr);
      i = zip_file_add(z, e.name.c_str(), src, 0);
    }
    ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(z);
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    if (e.store) zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
    if (e.dosDate) zip_file_set_dostime(z, index, e.dosTime, e.dosDate, 0);
    if (!e.password.empty()) {
      ASSERT_EQ(zip_file_set_encryption(z, index, ZIP_EM_AES_256, e.password.c_str()), 0) << zip_strerror(z);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

void CorruptEntry(const std::string& archive, const std::string& name, size_t at) {
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(archive, bytes));
  const std::string header = std::string("PK\x03\x04", 4);
  for (size_t pos = bytes.find(header); pos != std::string::npos; pos = bytes.find(header, pos + 4)) {
    const size_t nameLength = GetUInt16LE(&bytes[pos + 26]), extraLength = GetUInt16LE(&bytes[pos + 28]);
    if (bytes.compare(pos + 30, nameLength, name) != 0 || nameLength != name.size()) continue;
    bytes[pos + 30 + nameLength + extraLength + at] ^= 0x5A;
    ASSERT_TRUE(WriteFileBytes(archive, bytes));
    return;
  }
  FAIL() << "no entry " << name;
}

void DeclareSize(const std::string& archive, const std::string& name, uint32_t size) {
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(archive, bytes));
  // Signature, offset of the name length, of the name and of the size field.
  struct Header {
    const char* signature;
    size_t nameLength, nameAt, sizeAt;
  };
  int patched = 0;
  for (const Header h : {Header{"PK\x03\x04", 26, 30, 22}, Header{"PK\x01\x02", 28, 46, 24}}) {
    const std::string signature(h.signature, 4);
    for (size_t pos = bytes.find(signature); pos != std::string::npos; pos = bytes.find(signature, pos + 4)) {
      if (GetUInt16LE(&bytes[pos + h.nameLength]) != name.size() ||
          bytes.compare(pos + h.nameAt, name.size(), name) != 0)
        continue;
      PutUInt32LE(&bytes[pos + h.sizeAt], size);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2) << name;
  ASSERT_TRUE(WriteFileBytes(archive, bytes));
}

}  // namespace tidewell_test
