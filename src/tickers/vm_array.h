#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "utl/sort_table.h"

namespace qmx::tickers {

inline constexpr int kVmPageSize = 16368;
inline constexpr int kVmMaxPages = 256;

// A growable array of fixed-size elements in pages of 16,368 bytes, with a
// 3-byte index entry (page, slot) per element. Sorting permutes the index
// entries only; the elements stay where they were stored.
class VmArray {
 public:
  // None when the index cannot be had (a capacity of 0, or no memory).
  static std::unique_ptr<VmArray> create(int capacity, int elementSize);

  // The new count; the count unchanged when the array is full; -1 when no
  // new page could be had (the pages are then released, as by destroy).
  int add(const void* element);
  // Element i, or none when i is not below the count.
  uint8_t* at(int i);
  const uint8_t* at(int i) const;
  void destroy();

  int count() const { return count_; }
  int capacity() const { return capacity_; }
  int elementSize() const { return elementSize_; }
  int perPage() const { return perPage_; }
  int pages() const { return static_cast<int>(pages_.size()); }

  // Puts element order[i] at i for every i below the count; `order` holds
  // each of 0 to count - 1 once.
  void arrange(const std::vector<int>& order);

  // Orders the elements by `compare(a, b)` (negative, 0, positive; a and b
  // point at elements), through the index.
  template <class Compare>
  void sort(Compare compare) {
    utl::sortTable(index_.data(), static_cast<size_t>(count_), 3, [&](const uint8_t* a, const uint8_t* b) {
      return compare(static_cast<const uint8_t*>(address(a)), static_cast<const uint8_t*>(address(b)));
    });
  }

 private:
  VmArray(int capacity, int elementSize);
  uint8_t* address(const uint8_t* entry) const {
    int page = entry[0];
    int slot = entry[1] | (entry[2] << 8);
    return pages_[static_cast<size_t>(page)].get() + static_cast<size_t>(slot) * static_cast<size_t>(elementSize_);
  }

  int capacity_;
  int elementSize_;
  int perPage_;
  int count_ = 0;
  int used_;
  int currentPage_ = -1;
  std::vector<uint8_t> index_;  // capacity x 3 bytes
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
};

}  // namespace qmx::tickers
