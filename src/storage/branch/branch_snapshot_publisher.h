// BranchSnapshotPublisher: where each branch's current read view is published
// for readers that never lock branch state. Readers go through the registry
// cell: an atomically swappable pointer to an immutable map from branch id to
// a slot, each slot an atomically swappable pointer to the branch's view.
// Publishing into an existing branch swaps only its slot; adding or removing a
// branch builds a new map and swaps the cell. Replaced views are remembered
// as weak references, so maintenance can tell whether a reader still holds one.
//
// Threads: publish_view and remove are called by one writer at a time (the
// lifecycle runtime, under its lock); load_from_registry may be called from
// any thread at any time, takes no lock and never blocks the writer. The
// atomic shared pointers free an old map or view only after every load that
// could still be reading it has taken its own reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_read_view.h"

namespace morvex::storage::branch {

// One branch's current view; the same object for as long as the branch stays
// in the map.
class BranchReadSlot {
 public:
  explicit BranchReadSlot(SharedBranchReadView view) : view_(std::move(view)) {}
  SharedBranchReadView load() const { return view_.load(std::memory_order_acquire); }
  SharedBranchReadView exchange(SharedBranchReadView view) {
    return view_.exchange(std::move(view), std::memory_order_acq_rel);
  }

 private:
  std::atomic<SharedBranchReadView> view_;
};

// Hashes the 16 id bytes with a seed chosen at random per map lineage, so
// crafted branch ids cannot pile into one bucket.
struct SeededBranchIdHash {
  uint64_t seed = 0;
  size_t operator()(const core::BranchId& id) const noexcept;
};

using BranchReadMap = std::unordered_map<core::BranchId, std::shared_ptr<BranchReadSlot>, SeededBranchIdHash>;

// The cell readers load the map from; the storage runtime keeps its own
// handle on it and may outlive the publisher.
class BranchReadRegistry {
 public:
  BranchReadRegistry();
  std::shared_ptr<const BranchReadMap> load() const { return map_.load(std::memory_order_acquire); }
  std::shared_ptr<const BranchReadMap> exchange(std::shared_ptr<const BranchReadMap> map) {
    return map_.exchange(std::move(map), std::memory_order_acq_rel);
  }

 private:
  std::atomic<std::shared_ptr<const BranchReadMap>> map_;
};

using SharedBranchReadRegistry = std::shared_ptr<BranchReadRegistry>;

// The branch's current view, or null when the branch has no slot. Lock-free
// on the caller's side; the returned reference keeps the view alive.
SharedBranchReadView load_from_registry(const BranchReadRegistry& registry, const core::BranchId& branch_id);

class BranchSnapshotPublisher {
 public:
  BranchSnapshotPublisher();

  // Makes `view` the branch's current view and hands back the one it
  // replaced (null for a branch's first view), so that a caller holding a
  // lock can let it go later: the last holder of a view frees what it
  // reaches, such as a flushed memtable. Never fails.
  SharedBranchReadView publish_view(const core::BranchId& branch_id, SharedBranchReadView view);
  // Takes the branch out of the map, retiring its last view; nothing for an
  // unknown branch. Never fails.
  void remove(const core::BranchId& branch_id);

  const SharedBranchReadRegistry& registry() const { return registry_; }
  const std::vector<std::weak_ptr<const BranchReadView>>& retired() const { return retired_; }
  // Drops dead entries, keeping the order of the others.
  void prune_retired();
  // Whether any retired view is still held by a reader (prunes first).
  bool any_retired_alive();

 private:
  void retire(const SharedBranchReadView& view);

  std::vector<std::weak_ptr<const BranchReadView>> retired_;
  SharedBranchReadRegistry registry_;
};

}  // namespace morvex::storage::branch
