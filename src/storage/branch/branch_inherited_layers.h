// BranchInheritedLayers: the inherited layers of a forked branch, nearest
// first, with the count of tables over all of them kept with every change.
//
// Part of a branch state and guarded like it (the runtime lock); it hands out
// its layers to read only, changes go through the operations below, none of
// which checks the layers (the branch state's attach and install members do).
#pragma once

#include <cstdint>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_shape_stamp.h"

namespace morvex::storage::branch {

class BranchInheritedLayers {
 public:
  const std::vector<BranchInheritedLayer>& layers() const { return layers_; }
  size_t size() const { return layers_.size(); }
  bool empty() const { return layers_.empty(); }
  // The layer at `index`; one that does not exist is a broken invariant.
  const BranchInheritedLayer& at(size_t index) const;
  std::vector<BranchInheritedLayer>::const_iterator begin() const { return layers_.begin(); }
  std::vector<BranchInheritedLayer>::const_iterator end() const { return layers_.end(); }
  // Tables over every layer's levels, whatever its status.
  uint64_t table_count() const { return table_count_; }
  // Renewed by every operation below (branch_shape_stamp.h).
  uint64_t shape_stamp() const { return shape_stamp_; }

  // Replaces every layer.
  void assign(std::vector<BranchInheritedLayer> layers);
  // Appends a layer as the farthest.
  void push_farthest(BranchInheritedLayer layer);
  // Replaces or removes the layer at `index`; one that does not exist is a broken invariant.
  void replace(size_t index, BranchInheritedLayer layer);
  void remove(size_t index);
  // Removes the layer forked from `source` at `fork_version`; false when no layer is.
  bool remove_source(const core::BranchId& source, core::CommitVersion fork_version);

 private:
  void recount();

  std::vector<BranchInheritedLayer> layers_;  // nearest first
  uint64_t table_count_ = 0;
  uint64_t shape_stamp_ = next_branch_shape_stamp();
};

}  // namespace morvex::storage::branch
