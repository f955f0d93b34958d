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

// The encoding of the physical key of `header`'s parts and `user_key`, with its 0x00 0x00 end
// when `terminated`, through the internal-key encoder that takes the parts encoded.
std::vector<uint8_t> encoding_after_header(std::span<const uint8_t> header, std::span<const uint8_t> user_key,
                                           bool terminated) {
  std::vector<uint8_t> bytes = format::encode_internal_key_after_prefix(header, user_key, core::CommitVersion(0));
  bytes.resize(bytes.size() - format::kVersionSuffixBytes - (terminated ? 0 : 2));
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
  // Every key of the translation shares the target's branch, space and storage space: they are
  // encoded once, and each end's user key escaped after them (as a key of those parts encodes
  // it), so one seek builds and checks one key, not one per end. A key of these parts is refused
  // only for its space, which every end shares, so the first refusal is the one it always was.
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey space_key, scan_physical_key(target, space_name_, storage_space_, {}));
  std::vector<uint8_t> header = format::encode_physical_key_prefix(space_key);
  if (prefix_) return table::TableKeyBounds::prefix(encoding_after_header(header, *prefix_, /*terminated=*/false));
  auto end_of = [&](const TableKeyBound& bound) {
    if (!bound.is_bounded()) return TablePhysicalKeyBound::unbounded();
    table::TablePhysicalKeyBytes bytes(encoding_after_header(header, bound.user_key, /*terminated=*/true));
    if (bound.kind == TableKeyBound::Kind::Included) return TablePhysicalKeyBound::included(std::move(bytes));
    return TablePhysicalKeyBound::excluded(std::move(bytes));
  };
  TablePhysicalKeyBound lower = end_of(lower_);
  TablePhysicalKeyBound upper = end_of(upper_);
  // The scope is the encoding of the space's empty user key less its end: the header itself.
  auto bounds = table::TableKeyBounds::physical_range(std::move(header), std::move(lower), std::move(upper));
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
