#include "storage/table/memory_row_skiplist.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "core/result.h"

namespace morvex::storage::table {

// One placement in the arena, in address order: the entry (the row and its
// sequence), the links (level 0 last), the node's header, then a copy of the
// row's internal key bytes. A search step reads a node's link, its key size
// and the first key bytes from one cache line, where the row's own key buffer
// would be a second miss elsewhere in the heap; the entry, which a search
// never reads, lies before the links, out of the way.
class MemoryRowSkiplist::Node {
 public:
  // About one node with a short key: an entry, a low tower, a header, a key.
  static constexpr size_t kNodeBytesAhead = 256;

  static_assert(alignof(TableMemoryEntry) <= alignof(Node*));
  static_assert(sizeof(TableMemoryEntry) % alignof(Node*) == 0);

  static Node* place(MemoryArena& arena, TableRow&& row, uint64_t sequence, int height, Node* placed_before) {
    const KeySpan key = row.internal_key().span();
    // Rows are bounded far below 4 GiB; a key beyond it is a broken caller.
    MORVEX_CHECK(key.size() <= UINT32_MAX, "memtable row key too long");
    const size_t tower = sizeof(Node*) * static_cast<size_t>(height);
    const size_t bytes = sizeof(TableMemoryEntry) + tower + sizeof(Node) + key.size();
    auto* base = static_cast<std::byte*>(arena.allocate(bytes, alignof(Node*)));
    // The arena hands out its bytes in order, so the next node goes right
    // after this one: its lines are asked for, to be written, now. A node's
    // first stores otherwise waited for each fresh line, and the next row
    // (of this commit or the next) arrives after enough work to hide that.
    // Past the arena's open chunk the request is only a wasted hint.
    for (size_t ahead = 0; ahead < kNodeBytesAhead; ahead += 64) __builtin_prefetch(base + bytes + ahead, 1);
    // The links are left unset: insert writes every one of them before it
    // returns, and no search runs meanwhile (the memtable's lock keeps
    // readers out of a write).
    auto* node = new (base + sizeof(TableMemoryEntry) + tower)
        Node(static_cast<uint32_t>(key.size()), height, placed_before);
    if (!key.empty()) std::memcpy(node->key_bytes(), key.data(), key.size());
    static_assert(offsetof(Node, key_size_) + sizeof(uint32_t) == sizeof(Node));
    // The row's key is the node's copy from now on, so the row keeps no heap
    // block of its own for it, and the row's own key (a heap block or bytes
    // its maker kept) stays behind with the row moved from.
    new (base) TableMemoryEntry{TableRow(std::move(row), node->key_bytes()), sequence};
    return node;
  }

  // Destroys the entry; the arena keeps the memory until it goes.
  void destroy() { const_cast<TableMemoryEntry&>(entry()).~TableMemoryEntry(); }

  KeySpan key() const { return KeySpan(key_bytes(), key_size_); }
  int height() const { return height_; }
  Node* placed_before() const { return placed_before_; }
  bool erased() const { return erased_; }
  void mark_erased() { erased_ = true; }
  const TableMemoryEntry& entry() const {
    return *std::launder(reinterpret_cast<const TableMemoryEntry*>(reinterpret_cast<const std::byte*>(this) -
                                                                   sizeof(Node*) * height_ -
                                                                   sizeof(TableMemoryEntry)));
  }
  Node* next(int level) const { return *tower(level); }
  Node*& next(int level) { return *tower(level); }

 private:
  Node(uint32_t key_size, int height, Node* placed_before)
      : placed_before_(placed_before), height_(static_cast<uint8_t>(height)), key_size_(key_size) {}

  const uint8_t* key_bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* key_bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  Node* const* tower(int level) const { return reinterpret_cast<Node* const*>(this) - 1 - level; }
  Node** tower(int level) { return reinterpret_cast<Node**>(this) - 1 - level; }

  Node* placed_before_;
  uint8_t height_;
  bool erased_ = false;  // unlinked, kept for rows lent out before
  // Right before the key bytes: the row borrows them as a length-prefixed key.
  uint32_t key_size_;
};

const TableMemoryEntry& MemoryRowSkiplist::const_iterator::operator*() const { return node_->entry(); }

KeySpan MemoryRowSkiplist::const_iterator::key() const { return node_->key(); }

MemoryRowSkiplist::const_iterator& MemoryRowSkiplist::const_iterator::operator++() {
  node_ = node_->next(0);
  return *this;
}

namespace {

// The lines a walk reads of a node: its level-0 link and header (the link
// just before the header, the key just after it), and of its entry the
// row's value, versions, key view and sequence; the row's physical key,
// which such a walk leaves alone, is not asked for.
void request_links(const void* header) {
  __builtin_prefetch(static_cast<const std::byte*>(header) - sizeof(void*));
  __builtin_prefetch(static_cast<const std::byte*>(header) + 48);
}

void request_entry(const TableMemoryEntry& entry) {
  // Past the row's physical key (the entry's first bytes) to the entry's
  // end: every line of that run, wherever the entry starts within a line.
  const auto* at = reinterpret_cast<const std::byte*>(&entry);
  constexpr size_t kFrom = sizeof(PhysicalKey);
  static_assert(kFrom < sizeof(TableMemoryEntry));
  for (size_t offset = kFrom; offset < sizeof(TableMemoryEntry); offset += 64) __builtin_prefetch(at + offset);
  __builtin_prefetch(at + sizeof(TableMemoryEntry) - 1);
}

}  // namespace

MemoryRowSkiplist::ahead_iterator::ahead_iterator(const Node* node) : node_(node) {
  if (node_ == nullptr) return;
  next_ = node_->next(0);
  if (next_ == nullptr) return;
  request_entry(next_->entry());
  far_ = next_->next(0);
  if (far_ != nullptr) request_links(far_);
}

const TableMemoryEntry& MemoryRowSkiplist::ahead_iterator::operator*() const { return node_->entry(); }

MemoryRowSkiplist::ahead_iterator& MemoryRowSkiplist::ahead_iterator::operator++() {
  // Two nodes ahead the links are asked for, one node ahead the row (its
  // place follows from the node's height, which its links' line holds): a
  // row's work lies between asking for a line and reading it.
  node_ = next_;
  if (node_ == nullptr) return *this;
  next_ = far_;
  far_ = nullptr;
  if (next_ == nullptr) return *this;
  request_entry(next_->entry());
  far_ = next_->next(0);
  if (far_ != nullptr) request_links(far_);
  return *this;
}

MemoryRowSkiplist::placed_iterator::placed_iterator(const Node* node) : node_(node) {
  while (node_ != nullptr && node_->erased()) node_ = node_->placed_before();
}

const TableMemoryEntry& MemoryRowSkiplist::placed_iterator::operator*() const { return node_->entry(); }

MemoryRowSkiplist::placed_iterator& MemoryRowSkiplist::placed_iterator::operator++() {
  *this = placed_iterator(node_->placed_before());
  return *this;
}

MemoryRowSkiplist::MemoryRowSkiplist() { std::memset(point_after_run_, -1, sizeof point_after_run_); }

MemoryRowSkiplist::~MemoryRowSkiplist() {
  // Erased nodes are destroyed here too: their rows may have been lent out
  // until now.
  for (Node* node = placed_last_; node != nullptr;) {
    Node* before = node->placed_before();
    node->destroy();
    node = before;
  }
}

[[gnu::always_inline]] inline MemoryRowSkiplist::Node* MemoryRowSkiplist::link(const Node* node, int level) const {
  return node == nullptr ? head_[level] : node->next(level);
}

[[gnu::always_inline]] inline MemoryRowSkiplist::Node*& MemoryRowSkiplist::link(Node* node, int level) {
  return node == nullptr ? head_[level] : node->next(level);
}

int MemoryRowSkiplist::random_height() {
  // xorshift64: a fixed seed keeps the shape reproducible; one level more
  // with probability 1/4.
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 7;
  random_state_ ^= random_state_ << 17;
  uint64_t bits = random_state_;
  int height = 1;
  while (height < kMaxHeight && (bits & 3) == 0) {
    ++height;
    bits >>= 2;
  }
  return height;
}

const MemoryRowSkiplist::Node* MemoryRowSkiplist::find_predecessors(KeySpan key, Node* (&prev)[kMaxHeight]) const {
  Node* at = nullptr;
  for (int level = height_ - 1; level >= 0; --level) {
    for (Node* next = link(at, level); next != nullptr; next = next->next(level)) {
      // The node after this one is fetched while this one's key bytes are
      // compared: the two misses overlap.
      __builtin_prefetch(next->next(level));
      if (compare_key_bytes(next->key(), key) >= 0) break;
      at = next;
    }
    prev[level] = at;
  }
  std::fill(prev + height_, prev + kMaxHeight, nullptr);
  return link(at, 0);
}

const MemoryRowSkiplist::Node* MemoryRowSkiplist::find_predecessors_from_finger(KeySpan key,
                                                                              Node* (&prev)[kMaxHeight],
                                                                              int& settled) const {
  // Climbing from the bottom: a level whose first node after the finger is at
  // or after `key` keeps the finger's predecessor as the key's, and so does
  // every level above it (their nodes after the finger come no sooner). Only
  // the levels below it are searched, so the cost follows the distance from
  // the finger, not the skiplist's height.
  settled = 0;
  while (settled < height_) {
    const Node* next = link(finger_prev_[settled], settled);
    if (next == nullptr || compare_key_bytes(next->key(), key) >= 0) break;
    ++settled;
  }
  // The levels below `settled` are all written by the search below.
  std::copy_n(finger_prev_, kMaxHeight, prev);
  // Below it each level starts from the later of two nodes that are both
  // below `key`: the finger's predecessor at that level, and where the level
  // above stopped. Which is later needs no comparison: once a level has moved
  // past the finger's predecessor there, it is past the finger's key, so past
  // every finger predecessor below; until then the finger's own is the later.
  Node* at = nullptr;
  bool moved = false;
  for (int level = settled - 1; level >= 0; --level) {
    if (!moved) at = finger_prev_[level];
    for (Node* next = link(at, level); next != nullptr; next = next->next(level)) {
      __builtin_prefetch(next->next(level));
      if (compare_key_bytes(next->key(), key) >= 0) break;
      at = next;
      moved = true;
    }
    prev[level] = at;
  }
  return link(prev[0], 0);
}

int MemoryRowSkiplist::find_insert_gap(KeySpan key, Node* (&prev)[kMaxHeight]) const {
  const int after_run = point_after_run_[point_run_[0]][point_run_[1]][point_run_[2]];
  const int first = after_run >= 0 ? after_run : point_after_[last_point_];
  for (int i = 0; i < kInsertPoints; ++i) {
    const int slot = (first + i) % kInsertPoints;
    const InsertPoint& point = points_[slot];
    if (point.node == nullptr) continue;
    const std::strong_ordering order = compare_key_bytes(point.node->key(), key);
    if (order == 0) return -2;
    if (order < 0) {
      // After the node, up to its successor: nothing lies between the node
      // and the key, so the node's own predecessors at or below the key are
      // the key's.
      if (const Node* next = point.node->next(0); next != nullptr) {
        const std::strong_ordering after = compare_key_bytes(next->key(), key);
        if (after == 0) return -2;
        if (after < 0) continue;
      }
      // Whole-array copies, which the compiler turns into a few wide moves:
      // the gaps are hit on nearly every commit row.
      std::copy_n(point.before, kMaxHeight, prev);
      std::fill_n(prev, point.node->height(), point.node);
      return slot;
    }
    // Before the node, down to its predecessor.
    if (const Node* below = point.before[0]; below != nullptr) {
      const std::strong_ordering under = compare_key_bytes(below->key(), key);
      if (under == 0) return -2;
      if (under > 0) continue;
    }
    std::copy_n(point.before, kMaxHeight, prev);
    return slot;
  }
  return -1;
}

void MemoryRowSkiplist::note_insert_point(Node* node, Node* const (&prev)[kMaxHeight], int slot) {
  const int height = node->height();
  // A node linked right after a point's recorded predecessor at some level
  // is the point's new predecessor there, if its key is below the point's.
  for (int other = 0; other < kInsertPoints; ++other) {
    InsertPoint& point = points_[other];
    if (point.node == nullptr || other == slot) continue;
    // Right after it at the bottom level is between it and the point's node,
    // so below that node without a comparison.
    const bool below = prev[0] == point.before[0];
    bool after_recorded = below;
    for (int level = 1; level < height; ++level) after_recorded = after_recorded || prev[level] == point.before[level];
    if (!after_recorded || (!below && compare_key_bytes(node->key(), point.node->key()) > 0)) continue;
    for (int level = 0; level < height; ++level)
      if (prev[level] == point.before[level]) point.before[level] = node;
  }
  write_insert_point(slot, node, prev);
}

void MemoryRowSkiplist::write_insert_point(int slot, Node* node, Node* const (&prev)[kMaxHeight]) {
  InsertPoint& mine = points_[slot];
  mine.node = node;
  std::copy_n(prev, kMaxHeight, mine.before);
  point_written_[slot] = ++point_clock_;
  point_after_[last_point_] = static_cast<int8_t>(slot);
  last_point_ = static_cast<int8_t>(slot);
  point_after_run_[point_run_[0]][point_run_[1]][point_run_[2]] = static_cast<int8_t>(slot);
  point_run_[0] = point_run_[1];
  point_run_[1] = point_run_[2];
  point_run_[2] = static_cast<int8_t>(slot);
}

const TableMemoryEntry* MemoryRowSkiplist::insert(TableRow& row, uint64_t sequence) {
  const KeySpan key = row.internal_key().span();
  Node* prev[kMaxHeight];
  // A key after the last one (the sequential load) is linked behind the tail
  // of each level without a search.
  const bool at_end = tail_[0] == nullptr || compare_key_bytes(tail_[0]->key(), key) < 0;
  bool near = true;
  int gap = -1;
  // Scattered keys keep no points: the finger covers the last insert's
  // neighbourhood on its own.
  const bool keeping_points = gap_misses_ < kGapMissRun;
  if (at_end) {
    std::copy_n(tail_, kMaxHeight, prev);
  } else {
    if (keeping_points) {
      gap = find_insert_gap(key, prev);
      if (gap == -2) return nullptr;
    }
    if (gap >= 0) {
      gap_misses_ = 0;
    } else {
      // The finger is tried only after an insert that landed near the one
      // before it: for scattered keys a climb from the finger would cost more
      // than the search from the top, whose upper levels stay in cache.
      const std::strong_ordering order = finger_ == nullptr || !finger_near_
                                             ? std::strong_ordering::greater
                                             : compare_key_bytes(finger_->key(), key);
      if (order == 0) return nullptr;
      const Node* next = nullptr;
      if (order < 0) {
        int settled = 0;
        next = find_predecessors_from_finger(key, prev, settled);
        near = settled <= kNearLevel;
      } else {
        next = find_predecessors(key, prev);
        // No node of the near level between the finger and the key: the two
        // keys are within a few hundred rows of each other.
        near = finger_ != nullptr && prev[kNearLevel] == finger_prev_[kNearLevel];
      }
      if (next != nullptr && equal_key_bytes(next->key(), key)) return nullptr;
    }
  }
  const int height = random_height();
  Node* node = Node::place(arena_, std::move(row), sequence, height, placed_last_);
  placed_last_ = node;
  for (int level = 0; level < height; ++level) {
    Node*& incoming = link(prev[level], level);
    node->next(level) = incoming;
    incoming = node;
    if (node->next(level) == nullptr) tail_[level] = node;
  }
  if (height > height_) height_ = height;
  // The new node is its own predecessor on the levels it stands on; above
  // them the predecessors of its key are those just found.
  finger_ = node;
  finger_near_ = near;
  std::copy_n(prev, kMaxHeight, finger_prev_);
  std::fill_n(finger_prev_, height, node);
  if (keeping_points) {
    record_insert_point(node, prev, at_end, gap);
  } else if (++gap_misses_ >= kGapMissRun + kGapMissRetry) {
    gap_misses_ = 0;
  }
  ++size_;
  return &node->entry();
}

void MemoryRowSkiplist::record_insert_point(Node* node, Node* const (&prev)[kMaxHeight], bool at_end, int gap) {
  if (gap >= 0) {
    note_insert_point(node, prev, gap);
    return;
  }
  // Outside every gap. A run of such inserts drops the points and keeps none
  // while scattered keys (or a load at the end) go on, so those pay for no
  // more than a count; every so often the points are taken up again to find
  // out whether the keys have settled.
  if (++gap_misses_ == kGapMissRun) {
    drop_insert_points();
    return;
  }
  const int slot = oldest_insert_point();
  if (at_end) {
    // Above every key, so below no point's node: the other points stand as
    // they are.
    write_insert_point(slot, node, prev);
    return;
  }
  note_insert_point(node, prev, slot);
}

void MemoryRowSkiplist::drop_insert_points() {
  for (int slot = 0; slot < kInsertPoints; ++slot) {
    points_[slot].node = nullptr;
    point_written_[slot] = 0;
  }
}

int MemoryRowSkiplist::oldest_insert_point() const {
  int oldest = 0;
  for (int slot = 1; slot < kInsertPoints; ++slot)
    if (point_written_[slot] < point_written_[oldest]) oldest = slot;
  return oldest;
}

bool MemoryRowSkiplist::last_insert_precedes_same_physical_key() const {
  if (finger_ == nullptr) return false;
  const Node* next = finger_->next(0);
  if (next == nullptr) return false;
  const KeySpan mine = finger_->key();
  const KeySpan theirs = next->key();
  // Internal keys end in their 8 version bytes.
  return mine.size() == theirs.size() && mine.size() >= 8 &&
         equal_key_bytes(mine.first(mine.size() - 8), theirs.first(theirs.size() - 8));
}

bool MemoryRowSkiplist::erase(KeySpan key) {
  Node* prev[kMaxHeight];
  const Node* found = find_predecessors(key, prev);
  if (found == nullptr || !equal_key_bytes(found->key(), key)) return false;
  finger_ = nullptr;
  // The insert points may name the node or lean on it as a predecessor.
  drop_insert_points();
  // The same node, reached through its predecessor's writable link.
  link(prev[0], 0)->mark_erased();
  for (int level = 0; level < found->height(); ++level) {
    link(prev[level], level) = found->next(level);
    if (tail_[level] == found) tail_[level] = prev[level];
  }
  --size_;
  return true;
}

MemoryRowSkiplist::const_iterator MemoryRowSkiplist::lower_bound(KeySpan key) const {
  Node* prev[kMaxHeight];
  return const_iterator(find_predecessors(key, prev));
}

MemoryRowSkiplist::const_iterator MemoryRowSkiplist::find(KeySpan key) const {
  const const_iterator it = lower_bound(key);
  return it != end() && equal_key_bytes(it.key(), key) ? it : end();
}

const TableMemoryEntry& MemoryRowSkiplist::at(KeySpan key) const {
  const const_iterator it = find(key);
  MORVEX_CHECK(it != end(), "memtable entry asked for by a key it does not hold");
  return *it;
}

const TableMemoryEntry& MemoryRowSkiplist::last() const {
  MORVEX_CHECK(tail_[0] != nullptr, "last entry of an empty memtable");
  return tail_[0]->entry();
}

}  // namespace morvex::storage::table
