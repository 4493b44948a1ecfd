#pragma once
// Little-endian fields of binary records (the product files, the settings
// file, zip headers): read from and written to bytes at any alignment,
// whatever the byte order of the machine.

#include <bit>
#include <cstdint>

namespace platform {

inline uint16_t GetUInt16LE(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t GetUInt32LE(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline int32_t GetInt32LE(const void* at) { return static_cast<int32_t>(GetUInt32LE(at)); }

inline float GetFloat32LE(const void* at) { return std::bit_cast<float>(GetUInt32LE(at)); }

inline void PutUInt32LE(void* at, uint32_t v) {
  auto* b = static_cast<unsigned char*>(at);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void PutInt32LE(void* at, int32_t v) { PutUInt32LE(at, static_cast<uint32_t>(v)); }

inline void PutFloat32LE(void* at, float v) { PutUInt32LE(at, std::bit_cast<uint32_t>(v)); }

}  // namespace platform
