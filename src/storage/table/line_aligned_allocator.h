// LineAlignedAllocator: storage that starts on a cache line, for bit and word
// arrays whose searches count on line j holding the bytes 64j .. 64j + 63 (a
// filter block, a search's group of words), so that one probe or one group
// costs one line.
#pragma once

#include <cstddef>
#include <new>

namespace morvex::storage::table {

inline constexpr size_t kCacheLineBytes = 64;

template <class T>
struct LineAlignedAllocator {
  using value_type = T;
  LineAlignedAllocator() = default;
  template <class U>
  LineAlignedAllocator(const LineAlignedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kCacheLineBytes})); }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{kCacheLineBytes}); }
  template <class U>
  bool operator==(const LineAlignedAllocator<U>&) const {
    return true;
  }
};

}  // namespace morvex::storage::table
