// RegisteredSpaceMemo: the spaces that data commits on a storage branch found
// (or made) registered and sound, with the head version the latest of those
// commits left. Every data commit must check that its space is in the
// branch's space index and that the space's catalog row names it: two row
// reads and two decodes, as much as the write they guard for a small key.
// While the branch's head is still the version the memo holds, nothing has
// been committed on the branch since, so those rows are the very bytes
// already checked and the check is not repeated. Any other head (a commit by
// anyone else, a space deletion, a failed commit that still moved it) and
// the rows are read and checked in full again.
//
// Owned by the database; one caller at a time (the executor's command lock).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "engine/data/kv/product_space.h"

namespace morvex::engine::control {

class RegisteredSpaceMemo {
 public:
  // True when `space` was found sound on `branch` (at `generation`) by the
  // commit that left the branch at `head`.
  bool holds(const core::BranchId& branch, uint64_t generation, uint64_t head,
             const data::kv::ProductSpace& space) const;

  // After a commit that moved the branch from `head_before` (none when
  // unknown) to `head` with `space` registered and sound and no other space
  // control row written: the spaces known sound at `head_before` stay known.
  void remember(const core::BranchId& branch, uint64_t generation, std::optional<uint64_t> head_before,
                uint64_t head, const data::kv::ProductSpace& space);

  // After a commit that moved the branch from `head_before` to `head` when
  // `holds` was true at `head_before` and no space control row was written:
  // what was known stays known at `head` (as `remember` would leave it,
  // without looking for the space again).
  void advance(const core::BranchId& branch, uint64_t generation, uint64_t head_before, uint64_t head);

  // After a commit that wrote space control rows of its own choosing.
  void forget(const core::BranchId& branch);

 private:
  struct Entry {
    core::BranchId branch;
    uint64_t generation = 0;
    uint64_t head = 0;
    std::vector<data::kv::ProductSpace> spaces;
  };
  // A handful of branches and spaces; beyond that the oldest branch goes.
  static constexpr size_t kMaxBranches = 16;
  static constexpr size_t kMaxSpaces = 64;

  const Entry* find(const core::BranchId& branch) const;

  std::vector<Entry> entries_;
};

}  // namespace morvex::engine::control
