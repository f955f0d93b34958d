// BranchScanBounds: what a range or prefix scan of a branch covers (one
// storage space of one branch, narrowed to a user-key range or a user-key
// prefix), and its translation into the table engine's physical-key bounds
// for each branch whose rows the scan reads: the reading branch and the
// source branch of every inherited layer, whose rows still carry that id.
//
// The translation leans on the key encoding: within one branch, space and
// storage space, encoded physical keys sort as their user keys do, and the
// encodings that start with a prefix's encoding less its 0x00 0x00 end are
// exactly those of the user keys starting with that prefix.
//
// Plain values and pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/row.h"
#include "storage/table/table_key_bound.h"
#include "storage/table/table_key_bounds.h"

namespace morvex::storage::branch {

class BranchScanBounds {
 public:
  // Range bounds. InvalidReadBound "scan bounds must use a valid physical key
  // space" for an empty space name or one holding a zero byte; "lower user-key
  // bound must not sort after upper user-key bound" when both ends are bounded
  // and the lower bytes sort after the upper (inclusiveness plays no part).
  static Result<BranchScanBounds, BranchRuntimeError> range(const core::BranchId& branch_id,
                                                            std::string_view space_name,
                                                            StorageSpaceId storage_space,
                                                            table::TableKeyBound lower, table::TableKeyBound upper);
  // Prefix bounds: branch, space and storage space of the key; its user key is the prefix.
  static BranchScanBounds prefix(const PhysicalKey& key);

  // The bounds over physical keys of `target` (the bounds' own branch id is
  // not used). Errors: the InvalidReadBound texts of scan_physical_key, and
  // "scan table key bounds are invalid" if the table engine refuses the range.
  Result<table::TableKeyBounds, BranchRuntimeError> table_key_bounds_for_branch(const core::BranchId& target) const;

  const table::TableKeyBound& lower() const { return lower_; }
  const table::TableKeyBound& upper() const { return upper_; }
  const std::string& space_name() const { return space_name_; }
  const std::optional<std::vector<uint8_t>>& prefix_bytes() const { return prefix_; }
  const core::BranchId& branch_id() const { return branch_id_; }
  StorageSpaceId storage_space() const { return storage_space_; }
  bool is_prefix() const { return prefix_.has_value(); }

  bool operator==(const BranchScanBounds&) const = default;

 private:
  BranchScanBounds(table::TableKeyBound lower, table::TableKeyBound upper, std::string space_name,
                   std::optional<std::vector<uint8_t>> prefix, core::BranchId branch_id, StorageSpaceId storage_space)
      : lower_(std::move(lower)), upper_(std::move(upper)), space_name_(std::move(space_name)),
        prefix_(std::move(prefix)), branch_id_(branch_id), storage_space_(storage_space) {}

  table::TableKeyBound lower_;
  table::TableKeyBound upper_;
  std::string space_name_;
  std::optional<std::vector<uint8_t>> prefix_;
  core::BranchId branch_id_;
  StorageSpaceId storage_space_;
};

std::string debug_string(const BranchScanBounds& bounds);

// A physical key built from parts; InvalidReadBound "scan physical key bound
// is invalid" when the key constructor refuses them.
Result<PhysicalKey, BranchRuntimeError> scan_physical_key(const core::BranchId& branch_id,
                                                          std::string_view space_name,
                                                          StorageSpaceId storage_space,
                                                          std::vector<uint8_t> user_key);

// One user-key end as a physical-key end of `branch_id`: Unbounded stays,
// Included/Excluded (k) become the same kind over the full encoding of the key.
Result<table::TablePhysicalKeyBound, BranchRuntimeError> table_physical_bound_for_user_key(
    const core::BranchId& branch_id, std::string_view space_name, StorageSpaceId storage_space,
    const table::TableKeyBound& bound);

}  // namespace morvex::storage::branch
