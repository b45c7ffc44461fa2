/*
 * Stores VmArray elements by copying them into pages allocated one at a time as each fills. The
 * index maps each position to a page number and slot, so reordering touches only the 3-byte index
 * entries. The index is sized for full capacity at creation; pages are added later, in add.
 */
#include "tickers/vm_array.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qmx::tickers {

std::unique_ptr<VmArray> VmArray::create(int capacity, int elementSize) {
  if (capacity <= 0 || elementSize <= 0 || elementSize > kVmPageSize) return nullptr;
  try {
    return std::unique_ptr<VmArray>(new VmArray(capacity, elementSize));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

VmArray::VmArray(int capacity, int elementSize)
    : capacity_(capacity),
      elementSize_(elementSize),
      perPage_(kVmPageSize / elementSize),
      used_(kVmPageSize / elementSize),
      index_(static_cast<size_t>(capacity) * 3, 0) {}

int VmArray::add(const void* element) {
  // A full array returns the count unchanged, not a negative value.
  if (count_ >= capacity_) return count_;
  if (used_ == perPage_) {
    // The page number is kept in one index byte, so there are at most 256 pages.
    if (currentPage_ + 1 >= kVmMaxPages) {
      destroy();
      return -1;
    }
    try {
      pages_.push_back(std::make_unique<uint8_t[]>(kVmPageSize));
    } catch (const std::bad_alloc&) {
      destroy();
      return -1;
    }
    ++currentPage_;
    used_ = 0;
  }
  uint8_t* entry = index_.data() + 3 * static_cast<size_t>(count_);
  entry[0] = static_cast<uint8_t>(currentPage_);
  entry[1] = static_cast<uint8_t>(used_ & 0xFF);
  entry[2] = static_cast<uint8_t>(used_ >> 8);
  ++used_;
  std::memcpy(address(entry), element, static_cast<size_t>(elementSize_));
  return ++count_;
}

uint8_t* VmArray::at(int i) {
  if (i < 0 || i >= count_) return nullptr;
  return address(index_.data() + 3 * static_cast<size_t>(i));
}

const uint8_t* VmArray::at(int i) const {
  if (i < 0 || i >= count_) return nullptr;
  return address(index_.data() + 3 * static_cast<size_t>(i));
}

void VmArray::arrange(const std::vector<int>& order) {
  std::vector<uint8_t> arranged(index_.size());
  size_t n = std::min(order.size(), static_cast<size_t>(count_));
  for (size_t i = 0; i < n; ++i)
    std::memcpy(arranged.data() + 3 * i, index_.data() + 3 * static_cast<size_t>(order[i]), 3);
  // Entries at positions n and beyond keep their places.
  std::memcpy(arranged.data() + 3 * n, index_.data() + 3 * n, index_.size() - 3 * n);
  index_.swap(arranged);
}

void VmArray::destroy() {
  pages_.clear();
  count_ = 0;
  currentPage_ = -1;
  // This matches the constructor's state, so the next add starts a fresh page 0; the index keeps
  // its size.
  used_ = perPage_;
}

}  // namespace qmx::tickers
