#pragma once

#include <cstddef>
#include <functional>

namespace qmx::utl {

// Sorts `count` elements of `width` bytes at `base` by `compare` (negative,
// 0, positive). A quicksort with a median-of-three pivot that recurses into
// the smaller part only and falls back to heapsort when a range refuses to
// shrink, so input that is already in order (as captures usually are)
// sorts in n log n time and little stack. Elements that compare equal end
// in no particular order.
void sortTable(void* base, size_t count, size_t width, const std::function<int(const void*, const void*)>& compare);

}  // namespace qmx::utl
