// LazyTableState: what a lazily opened table reader holds instead of its
// rows: the metadata decoded at open, the shared byte source, the optional
// bloom filter state and the optional shared block cache. It reads one data
// block at a time, through the cache first, verifying what comes from the
// source before anything is cached.
//
// Every part is shared and immutable; a state is copied freely (cursors carry
// their own copy with their own fill_cache setting) and used from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/table/data_block_seek.h"
#include "storage/format/table/data_block_view.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/table_block_cache.h"
#include "storage/table/table_block_place_hints.h"
#include "storage/table/table_byte_source.h"
#include "storage/table/table_error.h"
#include "storage/table/table_index_lookup.h"
#include "storage/table/table_key.h"
#include "storage/table/table_key_bounds.h"
#include "storage/table/table_reader_filter.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

using SharedBytes = TableBlockCacheValue;

// The cache-key hashes of the keys a point read asks the cache for, per data
// block (its frame, its entry offsets and its decoded form, which a read of a
// block not cached asks for too), each kept once first computed. A
// key's hash never changes, and hashing a key costs more than the rest of a
// cache hit, so a hot block is not hashed again on every read. Any thread may
// ask; a hash not yet kept reads as 0 and is computed (0 itself is never kept).
class PointBlockKeyHashes {
 public:
  enum Form : size_t { Frame = 0, EntryOffsets = 1, Decoded = 2 };
  static constexpr size_t kForms = 3;

  explicit PointBlockKeyHashes(size_t blocks);

  // table_block_cache_key_hash(key), where `key` is the `form` key of block `block`.
  uint64_t hash(TableBlockCacheKeyRef key, size_t block, Form form) const;

  // Whether block `block` was read from its frame uncompressed. Such a block
  // is cached as its frame alone, never decoded (the table is immutable), so a
  // read that misses its frame need not ask for its decoded form; a block not
  // yet seen (or out of range) reads as false and is asked for both.
  bool seen_plain(size_t block) const;
  void note_plain(size_t block) const;
  // Whether block `block` was seen compressed. Such a block is cached decoded
  // by point reads, so a later one asks for that form first and, on a hit,
  // makes no lookup of a frame the cache holds only until the block is decoded.
  bool seen_compressed(size_t block) const;
  void note_compressed(size_t block) const;

  // Asks for the line holding block `block`'s hashes, ahead of a read that will want one.
  void prefetch(size_t block) const {
    if (block < blocks_) __builtin_prefetch(&hashes_[block * kForms]);
  }

 private:
  static constexpr uint8_t kSeenNothing = 0;
  static constexpr uint8_t kSeenPlain = 1;
  static constexpr uint8_t kSeenCompressed = 2;

  size_t blocks_;
  std::unique_ptr<std::atomic<uint64_t>[]> hashes_;  // kForms per block
  // One per block: what its frame was seen to hold, one of the kSeen values.
  std::unique_ptr<std::atomic<uint8_t>[]> seen_;
};

// The block cache attached to a lazy reader and the id its entries are kept under.
struct LazyTableBlockCache {
  TableCacheTableId table_cache_id;
  std::shared_ptr<TableBlockCache> cache;
  // Null: point reads hash every key they ask for.
  std::shared_ptr<const PointBlockKeyHashes> point_hashes;
  // Null: a cursor entering a block asks for none of its lines ahead.
  std::shared_ptr<const TableBlockPlaceHints> place_hints;
};

// A cache insertion that waits until the frame it carries has been verified.
struct PendingBlockInsert {
  std::shared_ptr<TableBlockCache> cache;
  TableBlockCacheKey key;
  uint64_t key_hash = 0;  // table_block_cache_key_hash(key)
};

struct TableBlockFrameRead {
  SharedBytes bytes;
  bool from_cache = false;
  std::optional<PendingBlockInsert> pending;
  // What the cached frame's entry carries beside it: a plain block's offsets.
  SharedBytes companion;
};

// Forms the cache key of a data block frame or of its entry offsets.
Result<TableBlockCacheKey, TableRuntimeError> data_block_cache_key(const TableCacheTableId& table_cache_id,
                                                                   TableBlockCacheKind kind, uint64_t offset,
                                                                   uint64_t length, uint64_t block_index);
// The same key with the id borrowed, for a lookup that keeps no key.
Result<TableBlockCacheKeyRef, TableRuntimeError> data_block_cache_key_ref(const TableCacheTableId& table_cache_id,
                                                                          TableBlockCacheKind kind, uint64_t offset,
                                                                          uint64_t length, uint64_t block_index);

// One data block ready to be read in place: the view and the bytes it borrows
// (a cached or read frame for an uncompressed block, a decoded payload with
// its offsets for a compressed one).
struct LazyDataBlock {
  SharedBytes payload_bytes;
  SharedBytes offset_bytes;
  format::table::DataBlockView view;

  // A plain block reads in its frame with offsets beside it; a decoded one holds both in one buffer.
  bool is_plain() const { return payload_bytes != offset_bytes; }
};

// One data block for a single point seek: its payload and entry offsets as
// the cache holds them, with the values that keep them alive. Only their shape
// is checked here; the indexed point seek checks every entry it touches.
struct LazyPointBlock {
  SharedBytes payload_bytes;
  SharedBytes offset_bytes;
  format::ByteSpan payload;
  format::ByteSpan entry_offsets;
  // The block's search words when the cache holds them beside its offsets, else empty.
  format::ByteSpan search_words = {};
};

struct LazyTableState {
  SharedTableReaderBloomFilterState filter;  // null when the table has no filter frame
  std::optional<LazyTableBlockCache> block_cache;
  SharedTableSource source;
  std::shared_ptr<const format::table::ImmutableTableMetadata> metadata;
  // The index as point reads search it; built with the state, never null.
  std::shared_ptr<const TableIndexLookup> index_lookup;
  bool deny_full_materialization = false;
  bool fill_cache = true;
  // Whether a filling read keeps a compressed block decoded in place of its
  // frame. A cursor walking block after block turns it off for the blocks past
  // its first few: it reads each once, and keeping every one decoded would grow
  // the cache by a fresh buffer per block (its pages faulted in one by one),
  // where a block decoded and dropped hands its buffer to the next. Its frame
  // is still cached when read from the source, so a later read of the block
  // decodes it without a source read.
  bool keep_decoded = true;

  const std::vector<format::table::TableIndexEntry>& index_entries() const;
  const TableIndexLookup& index() const { return *index_lookup; }

  // Asks for the lines a cursor's entry into block `block_index` reads before
  // the block itself (its index entries, its first key, the cache-key hashes
  // kept for it), so that their misses are waited for once together rather
  // than one after another. A hint only: nothing is checked or changed.
  void prefetch_block_lookup(uint64_t block_index) const;

  Result<TableBlockFrameRead, TableRuntimeError> read_data_block_frame(uint64_t offset, uint32_t length,
                                                                       uint64_t block_index) const;
  // Block `block_index` for reading in place: from the decoded cache, else from
  // its frame (cached or read, CRC-checked when read or when `verify`), filling
  // the cache as `fill_cache` says. Compressed blocks are cached decoded, or
  // as their frame alone when `keep_decoded` is off.
  // `plain_first` asks the cache for a plain block's frame before the decoded
  // form: a cursor passes what the table's previous block was, so a hot block
  // costs one lookup per form it is kept in.
  Result<LazyDataBlock, TableRuntimeError> read_data_block(uint64_t block_index, bool verify,
                                                           bool plain_first = false) const;
  // Block `block_index` for one point seek, in as few cache lookups as the
  // cached form allows (a plain block's frame and offsets, else the decoded
  // block), without walking it; falls back to read_data_block otherwise.
  Result<LazyPointBlock, TableRuntimeError> read_point_block(uint64_t block_index) const;
  // The rows of block `block_index`. `verify` re-checks the CRC of a cached frame.
  Result<std::vector<TableRow>, TableRuntimeError> read_data_block_rows(uint64_t block_index, bool verify) const;

 private:
  // The frame from the source, its cache insertion pending under `key` when
  // filling; `key_hash` is table_block_cache_key_hash(*key), which the lookup
  // that missed has just computed.
  Result<TableBlockFrameRead, TableRuntimeError> read_source_frame(uint64_t offset, uint32_t length,
                                                                   std::optional<TableBlockCacheKey> key,
                                                                   uint64_t key_hash) const;
  // Block `block_index` read in place from its frame, caching the forms
  // read_data_block caches; `decoded_key` is set when a cache is attached.
  Result<LazyDataBlock, TableRuntimeError> data_block_of_frame(uint64_t block_index, bool verify,
                                                               TableBlockFrameRead frame,
                                                               std::optional<TableBlockCacheKey> decoded_key) const;
};

// Reads exactly `length` bytes at `offset`; a short answer fails with `short_reason`.
Result<format::Bytes, TableRuntimeError> read_exact_source(const TableByteSource& source, uint64_t offset,
                                                           uint64_t length, std::string_view short_reason);

}  // namespace morvex::storage::table
