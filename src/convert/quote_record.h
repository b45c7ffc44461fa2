#pragma once

#include <cstdint>
#include <string>

namespace qmx::convert {

inline constexpr int kQuoteRecordSize = 37;
inline constexpr size_t kQuoteSymbolLength = 8;

// One captured quote. On disk and in the quote store it is 37 packed bytes:
// symbol[9] (NUL-terminated), then date, high, low, close, open, volume,
// openInterest as little-endian 32-bit values.
struct QuoteRecord {
  char symbol[9] = {};  // at most 8 characters and a NUL
  uint32_t date = 0;    // packed date: hexadecimal digits YYMMDD
  float high = 0.0f;
  float low = 0.0f;
  float close = 0.0f;
  float open = 0.0f;
  float volume = 0.0f;
  float openInterest = 0.0f;

  // Copies at most 8 characters: a longer symbol is cut, never written
  // past the field.
  void setSymbol(const std::string& text);
  std::string symbolText() const;
};

void encodeQuote(const QuoteRecord& quote, uint8_t out[kQuoteRecordSize]);
void decodeQuote(const uint8_t in[kQuoteRecordSize], QuoteRecord& quote);

// The packed date of a day: the digits of "%02d%02d%02d" (year - 1900,
// month, day) read as a hexadecimal number. 0 for digits that do not read.
uint32_t packDate(int yearSince1900, int month, int day);
// A YYMMDD number (930112, 1261212) as a packed date.
uint32_t packDateNumber(long yymmdd);
// The YYMMDD number of a packed date (the hexadecimal digits as decimal).
long unpackDate(uint32_t packed);

}  // namespace qmx::convert
