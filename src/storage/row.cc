/*
 * Builds the parts of a stored row's key, prints keys and rows for diagnostics, and sorts rows
 * into table order. A SpaceName either views static text or owns a block its view points into, and
 * PhysicalKey::create checks that name before taking it over. Sorting relies on the encoded
 * internal key alone, so it follows whatever order the key codec produces.
 */
#include "storage/row.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/hex.h"
#include "storage/format/key_codec.h"

namespace morvex::storage {

std::string debug_string(StorageSpaceId id) { return "StorageSpaceId(" + std::to_string(id.get()) + ")"; }

SpaceName SpaceName::owned(std::string_view text) {
  // One byte even for an empty name: a null block marks a static one.
  auto chars = std::make_unique_for_overwrite<char[]>(std::max<size_t>(text.size(), 1));
  // Skipped for empty text, whose data pointer may be null.
  if (!text.empty()) std::memcpy(chars.get(), text.data(), text.size());
  // The view stays valid when the block changes hands, because moving the pointer does not move
  // the characters.
  const std::string_view view(chars.get(), text.size());
  return SpaceName(view, std::move(chars));
}

// An owned name needs a new block, since its view must point into memory that the same object
// keeps alive.
SpaceName::SpaceName(const SpaceName& other)
    : SpaceName(other.owned_ == nullptr ? SpaceName(other.text_, nullptr) : owned(other.text_)) {}

SpaceName SpaceName::intern(std::string_view text) {
  // Returns the constant that matched, not the argument, so the caller's buffer may go away
  // afterwards.
  for (std::string_view known : {kDefault, kApi, kTimeline})
    if (text == known) return from_static(known);
  return owned(text);
}

Result<PhysicalKey, format::FormatError> PhysicalKey::create(core::BranchId branch_id, SpaceName space,
                                                             StorageSpaceId storage_space,
                                                             std::vector<uint8_t> user_key) {
  std::string_view text = space.view();
  if (text.empty()) return std::unexpected(format::FormatError::invalid_space("is empty"));
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(format::FormatError::invalid_space("contains NUL"));
  // Counted before the call below, because user_key is moved from there and argument evaluation
  // order is unspecified.
  const size_t zeros = format::count_zero_bytes(user_key);
  return PhysicalKey(branch_id, std::move(space), storage_space, std::move(user_key), zeros);
}

size_t PhysicalKey::recount_zero_bytes() const { return format::count_zero_bytes(user_key_); }

namespace {
}  // namespace

std::string debug_string(const PhysicalKey& key) {
  return "PhysicalKey { branch_id: " + core::to_string(key.branch_id()) + ", space: \"" +
         std::string(key.space()) + "\", storage_space: " + debug_string(key.storage_space()) +
         ", user_key: 0x" + core::hex_bytes(key.user_key()) + " }";
}

std::string debug_string(const StorageRow& row) {
  return "StorageRow { physical_key: " + debug_string(row.physical_key) + ", value: " +
         std::to_string(row.value.size()) + " bytes, commit_version: " + core::debug_string(row.commit_version) +
         ", timestamp: " + core::debug_string(row.timestamp) + ", expiry: " + core::debug_string(row.expiry) +
         ", is_tombstone: " + (row.is_tombstone ? "true" : "false") + " }";
}

void sort_rows_in_table_order(std::vector<StorageRow>& rows) {
  std::vector<std::vector<uint8_t>> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(format::encode_internal_key(row.physical_key, row.commit_version));
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indexes, not rows: keys C, A, B give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<StorageRow> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once, so no row is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace morvex::storage
