// The byte keys of the table engine: the owned encoded internal key that
// orders every memtable, table and cursor, the owned encoded physical key used
// for bounds, and the check that a key sequence is strictly increasing.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/format/table/key_bytes.h"
#include "storage/row.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

using KeySpan = std::span<const uint8_t>;

// Raw bytewise three-way comparison, a proper prefix first: the table files'
// own order, forced inline there, since point reads call it at every index and
// table bound they pass.
[[gnu::always_inline]] inline std::strong_ordering compare_key_bytes(KeySpan a, KeySpan b) {
  return format::table::compare_key_bytes(a, b);
}
// The same order as a sign (-1, 0 or 1), for code that keeps or combines it.
inline int key_bytes_order(KeySpan a, KeySpan b) {
  const auto order = compare_key_bytes(a, b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
inline bool equal_key_bytes(KeySpan a, KeySpan b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
// The physical part of an encoded internal key: all but its 8-byte suffix.
inline KeySpan physical_key_part(KeySpan key) { return key.size() <= 8 ? KeySpan() : key.first(key.size() - 8); }
inline bool starts_with_bytes(KeySpan key, KeySpan prefix) {
  return key.size() >= prefix.size() && (prefix.empty() || std::memcmp(key.data(), prefix.data(), prefix.size()) == 0);
}

// Bytes of one canonical encoded internal key; ordered by raw bytes, which is
// table order (physical key ascending, newer versions first). A key either
// owns its bytes or borrows them from a memtable node, which keeps a copy of
// every row's key for its searches anyway: a row held in a memtable then
// costs no heap block for its key. A borrowed key is valid while its node is,
// so copying or moving one makes an owned key.
class TableInternalKeyBytes {
 public:
  static TableInternalKeyBytes from_row(const StorageRow& row);
  static TableInternalKeyBytes from_parts(const PhysicalKey& key, core::CommitVersion version);
  // DecodeFormat unless the bytes are exactly one canonical internal key; on
  // success the buffer becomes the key without a copy.
  static Result<TableInternalKeyBytes, TableRuntimeError> from_canonical_bytes(std::vector<uint8_t> bytes);
  // Takes over `bytes` that the caller has written as one row's canonical
  // internal key (and checks against that row's plain encoding in its tests).
  static TableInternalKeyBytes from_encoded(std::vector<uint8_t> bytes) {
    return TableInternalKeyBytes(std::move(bytes));
  }

  TableInternalKeyBytes(const TableInternalKeyBytes& other) : owned_(other.span().begin(), other.span().end()) {}
  TableInternalKeyBytes(TableInternalKeyBytes&& other) noexcept
      : owned_(other.borrowed_ == nullptr ? std::move(other.owned_) : std::vector<uint8_t>(other.span().begin(),
                                                                                             other.span().end())) {}
  TableInternalKeyBytes& operator=(const TableInternalKeyBytes& other) {
    if (this != &other) assign_checked(other.span());
    return *this;
  }
  TableInternalKeyBytes& operator=(TableInternalKeyBytes&& other) noexcept {
    if (this == &other) return *this;
    if (other.borrowed_ != nullptr) {
      assign_checked(other.span());
    } else {
      owned_ = std::move(other.owned_);
      borrowed_ = nullptr;
    }
    return *this;
  }
  ~TableInternalKeyBytes() = default;

  // Replaces the key by `bytes` that the caller has already checked to be one
  // canonical internal key (a stored row's key, checked against its row),
  // reusing this key's buffer.
  void assign_checked(KeySpan bytes) {
    owned_.assign(bytes.begin(), bytes.end());
    borrowed_ = nullptr;
  }
  // Drops the owned bytes for the same bytes at `bytes`, which stay put while
  // this key is used and are preceded by their length as a native uint32.
  void borrow_length_prefixed(const uint8_t* bytes) {
    std::vector<uint8_t>().swap(owned_);
    borrowed_ = bytes;
  }

  // A copy of the bytes, for an error or a map that keeps them.
  std::vector<uint8_t> to_vector() const { return {span().begin(), span().end()}; }
  KeySpan span() const { return borrowed_ == nullptr ? KeySpan(owned_) : KeySpan(borrowed_, borrowed_size()); }
  size_t size() const { return borrowed_ == nullptr ? owned_.size() : borrowed_size(); }
  // Where the bytes start, without reading their length (which a borrowed
  // key keeps with its bytes): enough to ask for them ahead of their use.
  const uint8_t* data() const { return borrowed_ == nullptr ? owned_.data() : borrowed_; }
  // The encoded physical key: all but the 8 version bytes.
  KeySpan physical_part() const { return span().first(size() - 8); }

  bool operator==(const TableInternalKeyBytes& other) const { return equal_key_bytes(span(), other.span()); }
  std::strong_ordering operator<=>(const TableInternalKeyBytes& other) const {
    return compare_key_bytes(span(), other.span());
  }

 private:
  explicit TableInternalKeyBytes(std::vector<uint8_t> bytes) : owned_(std::move(bytes)) {}
  size_t borrowed_size() const {
    uint32_t length = 0;
    std::memcpy(&length, borrowed_ - sizeof length, sizeof length);
    return length;
  }

  std::vector<uint8_t> owned_;
  const uint8_t* borrowed_ = nullptr;  // null: the bytes are `owned_`
};

// Owned bytes of one encoded physical key; ordered by raw bytes.
class TablePhysicalKeyBytes {
 public:
  TablePhysicalKeyBytes() = default;
  explicit TablePhysicalKeyBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  static TablePhysicalKeyBytes from_physical_key(const PhysicalKey& key);
  // All but the last 8 bytes; empty for 8 or fewer. Does not validate.
  static TablePhysicalKeyBytes from_encoded_internal_key(KeySpan internal_key);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  KeySpan span() const { return bytes_; }

  bool operator==(const TablePhysicalKeyBytes& other) const { return bytes_ == other.bytes_; }
  std::strong_ordering operator<=>(const TablePhysicalKeyBytes& other) const {
    return compare_key_bytes(bytes_, other.bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Orders internal keys and raw key spans together, so ordered maps keyed by
// TableInternalKeyBytes can be searched with borrowed bytes.
struct KeyBytesLess {
  using is_transparent = void;
  static KeySpan view(const TableInternalKeyBytes& k) { return k.span(); }
  static KeySpan view(KeySpan k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return compare_key_bytes(view(a), view(b)) < 0;
  }
};

// Ok for an empty or strictly increasing sequence; otherwise the first
// offending pair as DuplicateInternalKey or InvalidRowOrder.
Result<void, TableRuntimeError> validate_strictly_sorted_unique_keys(std::span<const TableInternalKeyBytes> keys);
// The check of one adjacent pair.
Result<void, TableRuntimeError> check_strictly_after(KeySpan previous, KeySpan current);

}  // namespace morvex::storage::table
