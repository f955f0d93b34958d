// Giving the allocator's free memory back to the system. glibc keeps what a
// program frees: memory freed from the middle of a heap, or by worker threads
// in their own arenas, stays resident until the allocator is asked to return
// it. A database frees a large working set when it goes (memtables, block
// cache, adjacency indexes); without this a process that opens, works and
// closes again and again kept each round's freed memory on top of the next.
#pragma once

namespace morvex::core {

// Returns every whole free page of every arena to the system; nothing where
// the allocator has no such call. Any thread may call it: it takes each
// arena's lock in turn and walks its free lists, so its cost grows with how
// fragmented the heap is, not with what is in use. It changes no allocator
// setting.
void release_free_heap();

// Calls release_free_heap when destroyed. Declared as an owner's first member
// it is destroyed last, once every other member has freed what it held.
class FreeHeapRelease {
 public:
  FreeHeapRelease() = default;
  FreeHeapRelease(const FreeHeapRelease&) = delete;
  FreeHeapRelease& operator=(const FreeHeapRelease&) = delete;
  ~FreeHeapRelease() { release_free_heap(); }
};

}  // namespace morvex::core
