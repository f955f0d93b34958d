// Publication and lookup of branch read views.
#include "storage/branch/branch_snapshot_publisher.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "core/mix64.h"

namespace morvex::storage::branch {

namespace {

// std::random_device yields an unsigned int per call, so two draws fill the high and low halves.
uint64_t random_seed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

size_t SeededBranchIdHash::operator()(const core::BranchId& id) const noexcept {
  uint64_t lo = 0;
  uint64_t hi = 0;
  // memcpy reads the id's 16 bytes as two words without any alignment demand. Mixing hi before it
  // meets lo keeps ids with swapped halves from hashing alike.
  std::memcpy(&lo, id.bytes().data(), 8);
  std::memcpy(&hi, id.bytes().data() + 8, 8);
  using core::mix64;
  return static_cast<size_t>(mix64(seed ^ mix64(lo ^ mix64(hi + 0x9e3779b97f4a7c15ULL))));
}

// The seed is drawn once per registry; maps copied from this one carry the same hasher.
BranchReadRegistry::BranchReadRegistry()
    : map_(std::make_shared<const BranchReadMap>(0, SeededBranchIdHash{random_seed()})) {}

SharedBranchReadView load_from_registry(const BranchReadRegistry& registry, const core::BranchId& branch_id) {
  // The local pointer keeps this map, and so the iterator, valid if a writer swaps in another map
  // meanwhile.
  std::shared_ptr<const BranchReadMap> map = registry.load();
  auto it = map->find(branch_id);
  if (it == map->end()) return nullptr;
  return it->second->load();
}

BranchSnapshotPublisher::BranchSnapshotPublisher() : registry_(std::make_shared<BranchReadRegistry>()) {}

void BranchSnapshotPublisher::prune_retired() {
  std::erase_if(retired_, [](const std::weak_ptr<const BranchReadView>& weak) { return weak.expired(); });
}

// Pruning first means a non-empty list shows some retired view was still held when checked.
bool BranchSnapshotPublisher::any_retired_alive() {
  prune_retired();
  return !retired_.empty();
}

void BranchSnapshotPublisher::retire(const SharedBranchReadView& view) {
  prune_retired();
  if (view) retired_.push_back(view);
}

// A known branch swaps the view inside its slot, so readers holding an older map see it too. A new
// branch needs a copied map, and overlapping writers could lose each other's entries, so calls
// must be serialized.
SharedBranchReadView BranchSnapshotPublisher::publish_view(const core::BranchId& branch_id, SharedBranchReadView view) {
  std::shared_ptr<const BranchReadMap> map = registry_->load();
  auto it = map->find(branch_id);
  if (it != map->end()) {
    // Held until it is retired, so its weak entry is made while it still lives.
    SharedBranchReadView old = it->second->exchange(std::move(view));
    retire(old);
    return old;
  }
  // Copies slot pointers, not views: both maps share the existing slots.
  auto next = std::make_shared<BranchReadMap>(*map);
  next->emplace(branch_id, std::make_shared<BranchReadSlot>(std::move(view)));
  registry_->exchange(std::move(next));
  return nullptr;
}

void BranchSnapshotPublisher::remove(const core::BranchId& branch_id) {
  std::shared_ptr<const BranchReadMap> map = registry_->load();
  auto it = map->find(branch_id);
  if (it == map->end()) return;
  // Holds the view until retire has made its weak entry. The slot is not cleared, so a reader with
  // an older map can still load it.
  SharedBranchReadView last = it->second->load();
  auto next = std::make_shared<BranchReadMap>(*map);
  next->erase(branch_id);
  registry_->exchange(std::move(next));
  retire(last);
}

}  // namespace morvex::storage::branch
