/*
 * Converts keys to and from their table bytes and checks their order. An internal key is the
 * encoded physical key followed by a version suffix of fixed size, so the functions here append,
 * verify or cut off that suffix.
 */
#include "storage/table/table_key.h"

#include <algorithm>

#include "storage/format/key_codec.h"

namespace morvex::storage::table {

TableInternalKeyBytes TableInternalKeyBytes::from_parts(const PhysicalKey& key, core::CommitVersion version) {
  return TableInternalKeyBytes(format::encode_internal_key(key, version));
}

TableInternalKeyBytes TableInternalKeyBytes::from_row(const StorageRow& row) {
  return from_parts(row.physical_key, row.commit_version);
}

Result<TableInternalKeyBytes, TableRuntimeError> TableInternalKeyBytes::from_canonical_bytes(
    std::vector<uint8_t> bytes) {
  const size_t n = bytes.size();
  // This test also keeps the subtraction below from wrapping on short input.
  if (n < format::kMinInternalKeyBytes)
    return std::unexpected(TableRuntimeError::decode_format(
        format::FormatError::insufficient_bytes("internal_key", format::kMinInternalKeyBytes, n)));
  auto decoded = format::decode_physical_key(KeySpan(bytes).first(n - format::kVersionSuffixBytes));
  if (!decoded) return std::unexpected(TableRuntimeError::decode_format(decoded.error()));
  // The decoder accepts exactly one encoding per key, but re-encoding keeps the
  // guarantee independent of how lenient the decoder might become.
  std::vector<uint8_t> again;
  again.reserve(n);
  format::append_physical_key(*decoded, again);
  // The suffix is copied from the input, so only the physical part can make the comparison fail;
  // the version is not judged here.
  again.insert(again.end(), bytes.end() - format::kVersionSuffixBytes, bytes.end());
  if (again != bytes)
    return std::unexpected(TableRuntimeError::decode_format(format::FormatError::invalid_value("internal_key")));
  return TableInternalKeyBytes(std::move(bytes));
}

TablePhysicalKeyBytes TablePhysicalKeyBytes::from_physical_key(const PhysicalKey& key) {
  return TablePhysicalKeyBytes(format::encode_physical_key(key));
}

// Cuts by length alone and decodes nothing, so the caller must pass a well-formed internal key.
// Input no longer than the suffix gives an empty key.
TablePhysicalKeyBytes TablePhysicalKeyBytes::from_encoded_internal_key(KeySpan internal_key) {
  if (internal_key.size() <= format::kVersionSuffixBytes) return TablePhysicalKeyBytes();
  auto physical = internal_key.first(internal_key.size() - format::kVersionSuffixBytes);
  return TablePhysicalKeyBytes(std::vector<uint8_t>(physical.begin(), physical.end()));
}

// Equal keys get an error kind of their own, apart from reversed ones: 01 then 02 passes, 02 then
// 02 is a duplicate, and 02 then 01 is out of order.
Result<void, TableRuntimeError> check_strictly_after(KeySpan previous, KeySpan current) {
  auto order = compare_key_bytes(previous, current);
  if (order < 0) return {};
  if (order == 0) return std::unexpected(TableRuntimeError::duplicate_internal_key({current.begin(), current.end()}));
  return std::unexpected(
      TableRuntimeError::invalid_row_order({previous.begin(), previous.end()}, {current.begin(), current.end()}));
}

Result<void, TableRuntimeError> validate_strictly_sorted_unique_keys(std::span<const TableInternalKeyBytes> keys) {
  // Comparing neighbours is enough, because strict order carries over from pair to pair. The walk
  // stops at the first bad pair, and a list of no keys or one key passes.
  for (size_t i = 1; i < keys.size(); ++i) MORVEX_TRY(check_strictly_after(keys[i - 1].span(), keys[i].span()));
  return {};
}

}  // namespace morvex::storage::table
