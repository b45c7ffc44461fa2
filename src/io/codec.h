#pragma once

#include <cstdint>
#include <cstring>

// Little-endian fields of the data files, read and written one by one so
// that no file layout depends on how the compiler packs a struct.
namespace qmx::io {

inline uint16_t decodeFixed16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t decodeFixed32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void encodeFixed16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void encodeFixed32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

inline float decodeFloat(const uint8_t* p) {
  uint32_t bits = decodeFixed32(p);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

inline void encodeFloat(uint8_t* p, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  encodeFixed32(p, bits);
}

}  // namespace qmx::io
