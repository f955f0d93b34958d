// MemoryRowSkiplist: the ordered index of one memtable's rows. Each row is
// moved into a node placed in the memtable's own arena together with its
// insertion sequence, its links and a copy of its internal key bytes right
// after the links, so an insert makes no heap allocation of its own and a
// search compares keys without leaving the node. The row's own internal key
// then borrows that copy and drops its heap block: a held row costs one key
// copy, not two. The nodes go all at once with the skiplist after the flush.
//
// Keys are the rows' internal key bytes, unique. Ascending inserts (sequential
// loads) are linked at the end after one comparison with the last key. An
// insert just after the previous insert's key (a sorted batch continuing a
// run of keys among rows already held) starts its search from where that
// insert was linked, so it pays for the distance between the keys, not for
// the whole height; scattered keys keep the search from the top, fetching
// each next node ahead while the key bytes of the one before are compared.
// Erasing unlinks a node but keeps it in the arena until the skiplist is
// destroyed, so a row lent out before the erase stays valid.
//
// Commits write to a few places at once (an event's record and its log's
// metadata; a vertex, its edges and their reverse index), and each commit
// writes next to where the one before it wrote. So the skiplist keeps the
// last few insert points, each with the predecessors of its node at every
// level, kept true by every later insert: a key in the gap just before or
// just after one of those nodes takes its predecessors from there after one
// or two comparisons, with no search at all. After a run of inserts that
// land in no such gap (scattered keys, a load at the end) the points are
// dropped and none is kept until, some inserts later, they are tried again.
//
// Every node also stays on a chain in placement order, newest first, so the
// rows placed last are reached without a walk over the key order.
//
// Not synchronised: the memtable's lock serialises writers against readers.
#pragma once

#include <cstdint>
#include <iterator>

#include "storage/table/memory_arena.h"
#include "storage/table/table_key.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

struct TableMemoryEntry {
  TableRow row;
  uint64_t sequence = 0;
};

class MemoryRowSkiplist {
  class Node;

 public:
  static constexpr int kMaxHeight = 12;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TableMemoryEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const TableMemoryEntry*;
    using reference = const TableMemoryEntry&;

    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    KeySpan key() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    friend class MemoryRowSkiplist;
    explicit const_iterator(const Node* node) : node_(node) {}
    const Node* node_ = nullptr;
  };

  // Walks the nodes in key order as const_iterator does, for a walk over a
  // whole memtable (a flush): nodes lie in the arena in placement order, so
  // each next one in key order is a cache miss, and a plain walk waits for
  // each in turn. This one asks for the links of the node two ahead and the
  // row of the node one ahead (which lies before its links, where the
  // node's height says) while the caller works on the current row.
  class ahead_iterator {
   public:
    ahead_iterator() = default;
    const TableMemoryEntry& operator*() const;
    const TableMemoryEntry* operator->() const { return &**this; }
    ahead_iterator& operator++();
    bool at_end() const { return node_ == nullptr; }

   private:
    friend class MemoryRowSkiplist;
    explicit ahead_iterator(const Node* node);
    const Node* node_ = nullptr;
    const Node* next_ = nullptr;  // its row asked for
    const Node* far_ = nullptr;   // its links asked for
  };

  // Walks the linked nodes from the newest placement to the oldest; erased
  // nodes are passed over.
  class placed_iterator {
   public:
    placed_iterator() = default;
    const TableMemoryEntry& operator*() const;
    const TableMemoryEntry* operator->() const { return &**this; }
    placed_iterator& operator++();
    bool at_end() const { return node_ == nullptr; }

   private:
    friend class MemoryRowSkiplist;
    explicit placed_iterator(const Node* node);
    const Node* node_ = nullptr;
  };

  MemoryRowSkiplist();
  ~MemoryRowSkiplist();
  MemoryRowSkiplist(const MemoryRowSkiplist&) = delete;
  MemoryRowSkiplist& operator=(const MemoryRowSkiplist&) = delete;

  // Moves `row` into a new node; null, with `row` untouched and nothing
  // allocated, when a node has its internal key already.
  const TableMemoryEntry* insert(TableRow& row, uint64_t sequence);
  // Whether the node right after the one the last insert linked holds the
  // same key in its first `size - 8` bytes (the same physical key at an older
  // version: a row rewritten by each commit lands just before its last
  // version). False when no insert has linked a node since the last erase.
  bool last_insert_precedes_same_physical_key() const;
  // Unlinks the node of `key`; false when there is none.
  bool erase(KeySpan key);

  const_iterator begin() const { return const_iterator(head_[0]); }
  const_iterator end() const { return const_iterator(); }
  ahead_iterator begin_ahead() const { return ahead_iterator(head_[0]); }
  // The first node whose key is at or after `key`.
  const_iterator lower_bound(KeySpan key) const;
  const_iterator find(KeySpan key) const;
  // The entry of `key`, which must be present (fatal otherwise).
  const TableMemoryEntry& at(KeySpan key) const;
  // The entry with the largest key; the skiplist must not be empty.
  const TableMemoryEntry& last() const;
  // The linked entries, newest placement first.
  placed_iterator newest_placed() const { return placed_iterator(placed_last_); }

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const MemoryArena& arena() const { return arena_; }

 private:
  // The link at `level` out of `node`, the head's when `node` is null.
  // Inline: every search step takes one.
  inline Node* link(const Node* node, int level) const;
  inline Node*& link(Node* node, int level);
  // The last node at each level whose key is below `key` (null: the head),
  // and the node after it at level 0.
  const Node* find_predecessors(KeySpan key, Node* (&prev)[kMaxHeight]) const;
  // The same for a key after the finger's, searched from the finger;
  // `settled` is the lowest level whose predecessor was the finger's.
  const Node* find_predecessors_from_finger(KeySpan key, Node* (&prev)[kMaxHeight], int& settled) const;
  int random_height();

  // A node an insert placed, and the last node at each level whose key is
  // below its key (null: the head).
  struct InsertPoint {
    Node* node = nullptr;
    Node* before[kMaxHeight] = {};
  };
  // Which of `points_` has `key` in the gap next to its node. Fills `prev`
  // and returns the point's index; -1 for none; -2 when the node, or its
  // neighbour in the gap checked, has `key` already.
  int find_insert_gap(KeySpan key, Node* (&prev)[kMaxHeight]) const;
  // Keeps every insert point's predecessors true once `node` is linked after
  // `prev`, and records it in point `slot`.
  void note_insert_point(Node* node, Node* const (&prev)[kMaxHeight], int slot);
  // Makes point `slot` the newest: `node` with `prev` as its predecessors.
  void write_insert_point(int slot, Node* node, Node* const (&prev)[kMaxHeight]);
  // After linking `node`: the point it is recorded in (`gap` as
  // find_insert_gap answered it; unused for a key at the end).
  void record_insert_point(Node* node, Node* const (&prev)[kMaxHeight], bool at_end, int gap);
  // The point written longest ago, or one never written.
  int oldest_insert_point() const;
  // Forgets every point, so none is tried until inserts write them again.
  void drop_insert_points();

  MemoryArena arena_;
  Node* head_[kMaxHeight] = {};
  Node* tail_[kMaxHeight] = {};  // the last node at each level; null: none
  Node* placed_last_ = nullptr;  // every node ever placed, newest first
  // The node the last insert linked and, at each level, the last node at or
  // before it (null: the head). Valid only while `finger_` is set: an erase
  // clears it, since its nodes may be the ones unlinked.
  Node* finger_ = nullptr;
  Node* finger_prev_[kMaxHeight] = {};
  // Whether the last insert landed within about 4^kNearLevel rows of the one
  // before it: only then is the next one searched from the finger.
  static constexpr int kNearLevel = 4;
  bool finger_near_ = false;
  // The recent insert points, the order they were last written in (for the
  // point an insert is likeliest to land next to: the one written after the
  // point the last insert wrote, the last time round) and the run of inserts
  // that landed in no gap (at or past kGapMissRun: the inserts since the
  // points were dropped, plus kGapMissRun).
  static constexpr int kInsertPoints = 8;
  InsertPoint points_[kInsertPoints];
  uint64_t point_written_[kInsertPoints] = {};  // 0: never
  int8_t point_after_[kInsertPoints] = {};
  int8_t last_point_ = 0;
  // The point written after each run of three points written in a row, the
  // last time that run came (-1: never), tried before the one above. A
  // commit that writes to a few places in turn (an event's record, its
  // type's index row, its log's metadata) repeats such runs exactly, while
  // the point written after any single one changes with the event's type.
  int8_t point_after_run_[kInsertPoints][kInsertPoints][kInsertPoints];
  int8_t point_run_[3] = {};  // the last three points written, newest last
  uint64_t point_clock_ = 0;
  uint32_t gap_misses_ = 0;
  // After this many inserts in a row outside every gap no point is kept...
  static constexpr uint32_t kGapMissRun = 8;
  // ...for this many inserts, after which they are taken up again.
  static constexpr uint32_t kGapMissRetry = 1024;
  uint64_t size_ = 0;
  uint64_t random_state_ = 0x9E3779B97F4A7C15ULL;
  int height_ = 1;
};

}  // namespace morvex::storage::table
