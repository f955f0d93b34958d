// The inherited layers of a branch and the table count over them.
#include "storage/branch/branch_inherited_layers.h"

#include <utility>

#include "core/result.h"
#include "core/saturating.h"
#include "storage/branch/branch_levels.h"

namespace morvex::storage::branch {

// Keeps the layer list, the table count and the shape stamp in step by ending every change in
// recount, which renews the stamp and sums the tables again from nothing. Operations that take an
// index check it before touching the list, so a bad index changes neither the list nor the count.
const BranchInheritedLayer& BranchInheritedLayers::at(size_t index) const {
  MORVEX_CHECK(index < layers_.size(), "inherited layer must exist");
  return layers_[index];
}

void BranchInheritedLayers::assign(std::vector<BranchInheritedLayer> layers) {
  layers_ = std::move(layers);
  recount();
}

void BranchInheritedLayers::push_farthest(BranchInheritedLayer layer) {
  layers_.push_back(std::move(layer));
  recount();
}

void BranchInheritedLayers::replace(size_t index, BranchInheritedLayer layer) {
  MORVEX_CHECK(index < layers_.size(), "inherited layer must exist");
  layers_[index] = std::move(layer);
  recount();
}

void BranchInheritedLayers::remove(size_t index) {
  MORVEX_CHECK(index < layers_.size(), "inherited layer must exist");
  layers_.erase(layers_.begin() + static_cast<std::ptrdiff_t>(index));
  recount();
}

// The loop must end at the first match, because remove erases the element and shifts every later
// layer down by one.
bool BranchInheritedLayers::remove_source(const core::BranchId& source, core::CommitVersion fork_version) {
  for (size_t index = 0; index < layers_.size(); ++index) {
    if (layers_[index].source_branch_id() == source && layers_[index].fork_version() == fork_version) {
      remove(index);
      return true;
    }
  }
  return false;
}

void BranchInheritedLayers::recount() {
  shape_stamp_ = next_branch_shape_stamp();
  table_count_ = 0;
  for (const auto& layer : layers_) {
    // The sum saturates, so an overflowing count stays at the maximum instead of wrapping to a
    // small number.
    table_count_ = core::saturating_add(table_count_, level_table_count(layer.owned_levels()));
  }
}

}  // namespace morvex::storage::branch
