// The key under which the block cache holds one block of one table, and the
// shard choice for it. The shard comes from SipHash-1-3 under the all-zero key
// over a fixed byte feed of the key's fields, so every process places a key on
// the same shard for the same shard count.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/siphash.h"
#include "storage/backend/block_bytes.h"

namespace morvex::storage::table {

// The text naming one table in the cache: a copy of its TableIdentity. The
// reader that attaches the cache refuses ids outside 1 to 512 bytes; the
// cache itself only compares the bytes.
//
// Ids are long (an object name) and every block lookup forms a key with one,
// so the text is held once behind a shared pointer together with what every
// lookup would otherwise recompute from it: the index hash and the shard
// hash's state after the id's bytes. Copying an id copies the pointer only.
class TableCacheTableId {
 public:
  TableCacheTableId();
  explicit TableCacheTableId(std::string id);

  const std::string& value() const { return shared_->text; }
  size_t size() const { return shared_->text.size(); }

  // std::hash of the text, computed once.
  size_t index_hash() const { return shared_->index_hash; }
  // The shard hasher after the id length (u64 LE) and the id bytes.
  const core::SipHasher13& shard_hash_prefix() const { return shared_->shard_prefix; }

  std::strong_ordering operator<=>(const TableCacheTableId& other) const {
    if (shared_ == other.shared_) return std::strong_ordering::equal;
    return value() <=> other.value();
  }
  bool operator==(const TableCacheTableId& other) const {
    return shared_ == other.shared_ || (shared_->index_hash == other.shared_->index_hash && value() == other.value());
  }

 private:
  struct Shared {
    std::string text;
    size_t index_hash = 0;
    core::SipHasher13 shard_prefix{0, 0};
  };
  static std::shared_ptr<const Shared> make_shared_id(std::string id);

  std::shared_ptr<const Shared> shared_;
};

enum class TableBlockCacheKind : uint8_t {
  // The encoded frame bytes of a data block, exactly as stored in the file.
  DataBlockFrame = 0,
  // The encoded entry-offset table of a data block.
  DataBlockEntryOffsets = 3,
  // A compressed data block's payload after decompression, followed by its
  // entry offsets (one u32 LE per entry; the payload's first u32 is the count),
  // so a hot read of the block decompresses and walks nothing.
  DataBlockDecoded = 4,
};
std::string_view name(TableBlockCacheKind kind);

struct TableBlockCacheKey {
  TableCacheTableId table_cache_id;
  TableBlockCacheKind kind = TableBlockCacheKind::DataBlockFrame;
  uint64_t offset = 0;   // file offset of the block frame
  uint32_t length = 0;   // frame length; the reader never forms a key with 0
  std::optional<uint32_t> data_block_index;

  bool operator==(const TableBlockCacheKey&) const = default;
};

std::string debug_string(const TableBlockCacheKey& key);

// A key whose table id is borrowed rather than held: a lookup formed on every
// read then costs no count up and down of the id's shared text. Valid only
// while the id it names lives; a key is kept in the cache by value only.
struct TableBlockCacheKeyRef {
  const TableCacheTableId& table_cache_id;
  TableBlockCacheKind kind = TableBlockCacheKind::DataBlockFrame;
  uint64_t offset = 0;
  uint32_t length = 0;
  std::optional<uint32_t> data_block_index;

  TableBlockCacheKeyRef(const TableCacheTableId& id, TableBlockCacheKind kind, uint64_t offset, uint32_t length,
                        std::optional<uint32_t> data_block_index)
      : table_cache_id(id), kind(kind), offset(offset), length(length), data_block_index(data_block_index) {}
  // NOLINTNEXTLINE(google-explicit-constructor): every held key can be looked up as it is.
  TableBlockCacheKeyRef(const TableBlockCacheKey& key)
      : TableBlockCacheKeyRef(key.table_cache_id, key.kind, key.offset, key.length, key.data_block_index) {}

  TableBlockCacheKey to_key() const { return {table_cache_id, kind, offset, length, data_block_index}; }
  bool operator==(const TableBlockCacheKey& key) const {
    return offset == key.offset && length == key.length && kind == key.kind &&
           data_block_index == key.data_block_index && table_cache_id == key.table_cache_id;
  }
};

// SipHash-1-3 (keys 0, 0) over: id length (u64 LE), id bytes, kind (u64 LE),
// offset (u64 LE), length (u32 LE), presence of the block index (u64 LE 0/1)
// and, when present, the index (u32 LE).
uint64_t table_block_cache_key_hash(TableBlockCacheKeyRef key);

// A cached block: shared, immutable bytes. Handing one out never copies it,
// and a holder keeps it alive after its entry is evicted.
using TableBlockCacheValue = std::shared_ptr<const backend::BlockBytes>;

}  // namespace morvex::storage::table

// For hashed containers of keys; the cache itself both picks a key's shard and
// indexes it within the shard from table_block_cache_key_hash.
template <>
struct std::hash<morvex::storage::table::TableBlockCacheKey> {
  size_t operator()(const morvex::storage::table::TableBlockCacheKey& key) const noexcept;
};
