// Lent rows: their owned form and the parts of their encoded key read in place.
#include "storage/table/table_row_ref.h"

#include <algorithm>
#include <cstring>

#include "core/result.h"
#include "storage/format/key_codec.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

namespace {
constexpr size_t kBranchIdBytes = 16;

// Where the storage space byte of a canonical physical key lies: after the
// branch id and the space name's 0x00 end.
size_t storage_space_offset(KeySpan physical_key) {
  const void* end = std::memchr(physical_key.data() + kBranchIdBytes, 0, physical_key.size() - kBranchIdBytes);
  return static_cast<size_t>(static_cast<const uint8_t*>(end) - physical_key.data()) + 1;
}
}  // namespace

TableRowRef TableRowRef::of(const TableRow& row) {
  const StorageRow& r = row.row();
  return TableRowRef{row.internal_key().span(),
                     r.is_tombstone ? std::span<const uint8_t>() : std::span<const uint8_t>(r.value),
                     r.commit_version,
                     r.timestamp,
                     r.expiry,
                     r.is_tombstone,
                     &row};
}

void LentTableRows::reserve(size_t rows, size_t made_rows, size_t made_bytes) {
  listed_.reserve(rows);
  made_.reserve(made_rows);
  made_bytes_.reserve(made_bytes);
}

size_t LentTableRows::make(KeySpan internal_key, std::span<const uint8_t> value, core::CommitVersion commit_version,
                           core::Timestamp timestamp) {
  const size_t at = made_bytes_.size();
  const size_t needed = at + internal_key.size() + value.size();
  // At most one growth for both parts, doubling as push_back would; the parts
  // are then appended as they are, never zero-filled first.
  if (needed > made_bytes_.capacity()) made_bytes_.reserve(std::max(needed, made_bytes_.capacity() * 2));
  made_bytes_.insert(made_bytes_.end(), internal_key.begin(), internal_key.end());
  made_bytes_.insert(made_bytes_.end(), value.begin(), value.end());
  made_.push_back(Made{at, static_cast<uint32_t>(internal_key.size()), static_cast<uint32_t>(value.size()),
                       commit_version, timestamp});
  return made_.size() - 1;
}

KeySpan LentTableRows::made_key(size_t made) const {
  const Made& m = made_[made];
  return KeySpan(made_bytes_.data() + m.at, m.key_len);
}

KeySpan LentTableRows::internal_key(size_t i) const {
  const Listed& listed = listed_[i];
  return listed.held != nullptr ? listed.held->internal_key().span() : made_key(listed.made);
}

uint64_t LentTableRows::value_size(size_t i) const {
  const Listed& listed = listed_[i];
  return listed.held != nullptr ? listed.held->row().value.size() : made_[listed.made].value_len;
}

core::CommitVersion LentTableRows::commit_version(size_t i) const {
  const Listed& listed = listed_[i];
  return listed.held != nullptr ? listed.held->row().commit_version : made_[listed.made].commit_version;
}

TableRowRef LentTableRows::operator[](size_t i) const {
  const Listed& listed = listed_[i];
  if (listed.held != nullptr) return TableRowRef::of(*listed.held);
  const Made& m = made_[listed.made];
  const uint8_t* key = made_bytes_.data() + m.at;
  return TableRowRef{KeySpan(key, m.key_len),
                     std::span<const uint8_t>(key + m.key_len, m.value_len),
                     m.commit_version,
                     m.timestamp,
                     core::Timestamp(0),
                     false,
                     nullptr};
}

StorageRow owned_storage_row(const TableRowRef& row) {
  if (row.owned != nullptr) return row.owned->row();
  auto key = format::decode_physical_key(row.physical_key());
  // A lender checks every key it lends as canonical before lending it.
  MORVEX_CHECK(key.has_value(), "lent row key does not decode");
  return StorageRow{std::move(*key),    std::vector<uint8_t>(row.value.begin(), row.value.end()),
                    row.commit_version, row.timestamp,
                    row.expiry,         row.is_tombstone};
}

StorageSpaceId storage_space_of_physical_key(KeySpan physical_key) {
  return StorageSpaceId(physical_key[storage_space_offset(physical_key)]);
}

std::span<const uint8_t> user_key_of_physical_key(KeySpan physical_key, std::vector<uint8_t>& scratch) {
  // The escaped user key runs from after the storage space byte to the 0x00 0x00 end.
  const size_t at = storage_space_offset(physical_key);
  const KeySpan escaped = physical_key.subspan(at + 1, physical_key.size() - at - 3);
  if (std::memchr(escaped.data(), 0, escaped.size()) == nullptr) return escaped;
  scratch.clear();
  for (size_t i = 0; i < escaped.size(); ++i) {
    scratch.push_back(escaped[i]);
    if (escaped[i] == 0) ++i;  // 0x00 0x01 stands for 0x00
  }
  return scratch;
}

}  // namespace morvex::storage::table
