#include "storage/branch/branch_scan_bounds.h"

#include "storage/format/key_codec.h"
#include "storage/table/table_error.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

namespace {

using table::TableKeyBound;
using table::TablePhysicalKeyBound;

BranchRuntimeError invalid_bound(std::string_view reason) {
  return BranchRuntimeError(branch_error::InvalidReadBound{reason});
}

// The encoding of the key less its 0x00 0x00 end: every encoding of a key that
// extends this one's user key starts with it.
std::vector<uint8_t> encoding_without_terminator(const PhysicalKey& key) {
  std::vector<uint8_t> bytes = format::encode_physical_key(key);
  bytes.resize(bytes.size() >= 2 ? bytes.size() - 2 : 0);
  return bytes;
}

std::string bound_string(const TableKeyBound& bound) {
  switch (bound.kind) {
    case TableKeyBound::Kind::Unbounded: return "Unbounded";
    case TableKeyBound::Kind::Included: return "Included(" + table::bounded_hex_bytes(bound.user_key) + ")";
    case TableKeyBound::Kind::Excluded: return "Excluded(" + table::bounded_hex_bytes(bound.user_key) + ")";
  }
  return "";
}

}  // namespace

Result<BranchScanBounds, BranchRuntimeError> BranchScanBounds::range(const core::BranchId& branch_id,
                                                                     std::string_view space_name,
                                                                     StorageSpaceId storage_space,
                                                                     TableKeyBound lower, TableKeyBound upper) {
  std::string space(space_name);
  if (!PhysicalKey::create(branch_id, SpaceName::intern(space), storage_space, {}))
    return std::unexpected(invalid_bound("scan bounds must use a valid physical key space"));
  if (lower.is_bounded() && upper.is_bounded() && table::compare_key_bytes(lower.user_key, upper.user_key) > 0)
    return std::unexpected(invalid_bound("lower user-key bound must not sort after upper user-key bound"));
  return BranchScanBounds(std::move(lower), std::move(upper), std::move(space), std::nullopt, branch_id,
                          storage_space);
}

BranchScanBounds BranchScanBounds::prefix(const PhysicalKey& key) {
  return BranchScanBounds(TableKeyBound::unbounded(), TableKeyBound::unbounded(), std::string(key.space()),
                          key.user_key(), key.branch_id(), key.storage_space());
}

Result<table::TableKeyBounds, BranchRuntimeError> BranchScanBounds::table_key_bounds_for_branch(
    const core::BranchId& target) const {
  if (prefix_) {
    MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, scan_physical_key(target, space_name_, storage_space_, *prefix_));
    return table::TableKeyBounds::prefix(encoding_without_terminator(key));
  }
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey space_key, scan_physical_key(target, space_name_, storage_space_, {}));
  std::vector<uint8_t> space_prefix = encoding_without_terminator(space_key);
  MORVEX_ASSIGN_OR_RETURN(TablePhysicalKeyBound lower,
                          table_physical_bound_for_user_key(target, space_name_, storage_space_, lower_));
  MORVEX_ASSIGN_OR_RETURN(TablePhysicalKeyBound upper,
                          table_physical_bound_for_user_key(target, space_name_, storage_space_, upper_));
  auto bounds = table::TableKeyBounds::physical_range(std::move(space_prefix), std::move(lower), std::move(upper));
  if (!bounds) return std::unexpected(invalid_bound("scan table key bounds are invalid"));
  return std::move(*bounds);
}

std::string debug_string(const BranchScanBounds& bounds) {
  std::string out = "BranchScanBounds { lower: " + bound_string(bounds.lower()) +
                    ", upper: " + bound_string(bounds.upper()) + ", space_name: \"" + bounds.space_name() +
                    "\", prefix: ";
  out += bounds.prefix_bytes() ? "Some(" + table::bounded_hex_bytes(*bounds.prefix_bytes()) + ")" : "None";
  out += ", branch_id: " + core::to_string(bounds.branch_id()) +
         ", storage_space_id: " + std::to_string(bounds.storage_space().get()) + " }";
  return out;
}

Result<PhysicalKey, BranchRuntimeError> scan_physical_key(const core::BranchId& branch_id,
                                                          std::string_view space_name,
                                                          StorageSpaceId storage_space,
                                                          std::vector<uint8_t> user_key) {
  auto key = PhysicalKey::create(branch_id, SpaceName::intern(space_name), storage_space, std::move(user_key));
  if (!key) return std::unexpected(invalid_bound("scan physical key bound is invalid"));
  return std::move(*key);
}

Result<TablePhysicalKeyBound, BranchRuntimeError> table_physical_bound_for_user_key(
    const core::BranchId& branch_id, std::string_view space_name, StorageSpaceId storage_space,
    const TableKeyBound& bound) {
  if (!bound.is_bounded()) return TablePhysicalKeyBound::unbounded();
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, scan_physical_key(branch_id, space_name, storage_space, bound.user_key));
  table::TablePhysicalKeyBytes bytes(format::encode_physical_key(key));
  if (bound.kind == TableKeyBound::Kind::Included) return TablePhysicalKeyBound::included(std::move(bytes));
  return TablePhysicalKeyBound::excluded(std::move(bytes));
}

}  // namespace morvex::storage::branch
