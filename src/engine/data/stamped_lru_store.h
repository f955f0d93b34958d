// StampedLruStore: the bookkeeping the engine's in-memory derived forms share
// (decoded vector collections, graph adjacency indexes): values keyed by
// branch, space and name, each carrying the stamp of the state it was built
// from and its size, bounded by a byte budget with the least recently used
// evicted first. A value larger than the whole budget is not kept at all.
//
// It holds no lock: each cache owning one guards it with its own mutex, along
// with the counters that differ between them.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <utility>

namespace morvex::engine::data {

template <class Id, class Stamp, class Value>
class StampedLruStore {
 public:
  explicit StampedLruStore(uint64_t budget_bytes) : budget_bytes_(budget_bytes) {}

  // The stamp and value under `id`, or null; the pointer lasts until the
  // next change of the store.
  struct Held {
    Value value;
    Stamp stamp;
  };
  Held* find(const Id& id) {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second.held;
  }
  const Held* find(const Id& id) const {
    auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second.held;
  }
  // Marks `id` (which must be held) the most recently used.
  void touch(const Id& id) {
    auto found = entries_.find(id);
    if (found != entries_.end()) recency_.splice(recency_.end(), recency_, found->second.recency);
  }
  // Removes the value under `id` and hands it back; an empty value when none.
  Value take(const Id& id) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return Value{};
    Value value = std::move(found->second.held.value);
    remove(found);
    return value;
  }
  // Replaces any value under `id`, then evicts least recently used values
  // while over budget.
  void insert(const Id& id, const Stamp& stamp, Value value, uint64_t bytes) {
    if (auto found = entries_.find(id); found != entries_.end()) remove(found);
    if (bytes > budget_bytes_) {
      ++evictions_;
      return;
    }
    while (used_bytes_ + bytes > budget_bytes_ && !recency_.empty()) {
      remove(entries_.find(recency_.front()));
      ++evictions_;
    }
    recency_.push_back(id);
    entries_.emplace(id, Entry{Held{std::move(value), stamp}, bytes, std::prev(recency_.end())});
    used_bytes_ += bytes;
  }
  void clear() {
    entries_.clear();
    recency_.clear();
    used_bytes_ = 0;
  }

  uint64_t budget_bytes() const { return budget_bytes_; }
  uint64_t used_bytes() const { return used_bytes_; }
  uint64_t size() const { return entries_.size(); }
  uint64_t evictions() const { return evictions_; }

 private:
  struct Entry {
    Held held;
    uint64_t bytes = 0;
    typename std::list<Id>::iterator recency;
  };

  void remove(typename std::map<Id, Entry>::iterator found) {
    used_bytes_ -= found->second.bytes;
    recency_.erase(found->second.recency);
    entries_.erase(found);
  }

  uint64_t budget_bytes_;
  uint64_t used_bytes_ = 0;
  uint64_t evictions_ = 0;
  std::map<Id, Entry> entries_;
  // Least recently used first.
  std::list<Id> recency_;
};

}  // namespace morvex::engine::data
