#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qmx::utl {

// Sorts `count` elements of `width` bytes at `base` by `compare(a, b)`
// (negative, 0, positive; a and b point at elements). A quicksort with a
// median-of-three pivot that recurses into the smaller part only and falls
// back to heapsort when a range refuses to shrink, so input that is
// already in order (as captures usually are) sorts in n log n time and
// little stack. Elements that compare equal end in no particular order.
template <class Compare>
void sortTable(void* base, size_t count, size_t width, Compare compare);

namespace detail {

template <class Compare>
class Sorter {
 public:
  Sorter(void* base, size_t width, Compare& compare)
      : base_(static_cast<uint8_t*>(base)), width_(width), compare_(compare), scratch_(width) {}

  void run(size_t count) {
    int depth = 2;
    for (size_t n = count; n > 1; n >>= 1) depth += 2;
    sort(0, count - 1, depth);
  }

 private:
  uint8_t* at(size_t i) const { return base_ + i * width_; }
  int cmp(size_t a, size_t b) { return compare_(at(a), at(b)); }
  void swap(size_t a, size_t b) {
    if (a == b) return;
    std::memcpy(scratch_.data(), at(a), width_);
    std::memcpy(at(a), at(b), width_);
    std::memcpy(at(b), scratch_.data(), width_);
  }
  void insertion(size_t first, size_t last) {
    for (size_t i = first + 1; i <= last; ++i) {
      for (size_t j = i; j > first && cmp(j - 1, j) > 0; --j) swap(j - 1, j);
    }
  }
  void siftDown(size_t first, size_t root, size_t size) {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && cmp(first + child, first + child + 1) < 0) ++child;
      if (cmp(first + root, first + child) >= 0) return;
      swap(first + root, first + child);
      root = child;
    }
  }
  void heapsort(size_t first, size_t last) {
    size_t size = last - first + 1;
    for (size_t i = size / 2; i-- > 0;) siftDown(first, i, size);
    for (size_t end = size - 1; end > 0; --end) {
      swap(first, first + end);
      siftDown(first, 0, end);
    }
  }
  void sort(size_t first, size_t last, int depth) {
    while (last > first) {
      if (last - first < 16) {
        insertion(first, last);
        return;
      }
      if (depth-- == 0) {
        heapsort(first, last);
        return;
      }
      // Median of the first, middle and last elements moves to `first`.
      size_t middle = first + (last - first) / 2;
      if (cmp(middle, first) < 0) swap(middle, first);
      if (cmp(last, first) < 0) swap(last, first);
      if (cmp(last, middle) < 0) swap(last, middle);
      swap(first, middle);
      // Hoare partition around the pivot at `first`.
      size_t i = first, j = last + 1;
      for (;;) {
        do ++i;
        while (i <= last && cmp(i, first) < 0);
        do --j;
        while (cmp(j, first) > 0);
        if (i >= j) break;
        swap(i, j);
      }
      swap(first, j);
      // The smaller side by recursion, the larger by the loop.
      if (j - first < last - j) {
        if (j > first + 1) sort(first, j - 1, depth);
        first = j + 1;
      } else {
        if (j + 1 < last) sort(j + 1, last, depth);
        if (j == 0) return;
        last = j - 1;
      }
    }
  }

  uint8_t* base_;
  size_t width_;
  Compare& compare_;
  std::vector<uint8_t> scratch_;
};

}  // namespace detail

template <class Compare>
void sortTable(void* base, size_t count, size_t width, Compare compare) {
  if (count < 2 || width == 0) return;
  detail::Sorter<Compare> sorter(base, width, compare);
  sorter.run(count);
}

}  // namespace qmx::utl
