// Block reads of a lazy table reader: cache first, then the byte source, with
// every frame from the source verified before it may enter the cache.
#include "storage/table/lazy_table_state.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "storage/format/table/block_frame.h"
#include "storage/format/table/data_block.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

namespace {

using format::ByteSpan;
using format::Bytes;
using format::FormatError;
namespace ft = format::table;

TableRuntimeError lazy_decode_error(const FormatError& e) { return TableRuntimeError::decode_format(e); }

// A trusted frame decode that also insists on the exact frame length the index recorded.
Result<ft::TableBlockFrame, FormatError> decode_trusted_exact(const ft::TableIndexEntry& entry, ByteSpan frame) {
  MORVEX_ASSIGN_OR_RETURN(ft::TableBlockFrame decoded,
                          ft::decode_table_block_frame_trusted(frame, ft::TableBlockType::Data));
  if (decoded.frame_len() < frame.size()) {
    return std::unexpected(FormatError::trailing_data("immutable_table", frame.size() - decoded.frame_len()));
  }
  if (frame.size() != entry.block_frame_len()) return std::unexpected(FormatError::invalid_length("block_frame_len"));
  return decoded;
}

// Decodes a cached frame without its CRC, checking it against its index entry.
Result<ft::TableDataBlock, FormatError> decode_cached_block(const ft::TableIndexEntry& entry, ByteSpan frame) {
  MORVEX_ASSIGN_OR_RETURN(ft::TableBlockFrame decoded, decode_trusted_exact(entry, frame));
  MORVEX_ASSIGN_OR_RETURN(ft::TableDataBlock block, ft::decode_table_data_block(decoded.payload()));
  if (block.entries().size() != entry.row_count()) return std::unexpected(FormatError::invalid_value("index_row_count"));
  if (!std::ranges::equal(block.first_key_bytes(), entry.first_key_bytes())) {
    return std::unexpected(FormatError::invalid_value("index_first_key"));
  }
  if (!std::ranges::equal(block.last_key_bytes(), entry.last_key_bytes())) {
    return std::unexpected(FormatError::invalid_value("index_last_key"));
  }
  return block;
}

// Asks for the lines of the index entry's end keys, which a block fresh from
// the source is checked against once its CRC has passed: the entries of every
// table are rarely in cache, and the checksum's pass over the frame hides
// their misses, which the check would otherwise wait for one after another.
void prefetch_end_keys(const ft::TableIndexEntry& entry) {
  for (const ByteSpan key : {entry.first_key_bytes(), entry.last_key_bytes()}) {
    if (key.empty()) continue;
    __builtin_prefetch(key.data());
    __builtin_prefetch(key.data() + key.size() - 1);
  }
}

// The bytes a compressed block takes once decoded and kept: its payload, then
// per entry a search word and an offset, the words' prefix and its length.
// The cache charges a kept block by its length, so the buffer is taken that
// size (the index entry says how many entries there are) and not a guess
// above it: spare room behind every cached block is memory the cache's
// capacity never counts. A block holding more entries than its index entry
// says is refused by its checks; the copy into a larger buffer below covers
// a trusted one all the same.
size_t decoded_block_room(const ft::TableIndexEntry& entry, uint32_t decoded_len) {
  // An entry takes more than 8 payload bytes, so a count above that bound is
  // an index entry the checks will refuse: it asks for no more room than that.
  const size_t entries = std::min<size_t>(entry.row_count(), decoded_len / 8);
  return size_t{decoded_len} + entries * 12 + 4 + ft::kMaxSearchPrefix;
}

// A compressed block as the decoded cache keeps it: its payload, then the
// value entry_offsets_with_search_words makes of its offsets (search words,
// their prefix and its length, then the offsets), so a cursor's seek and a
// point read bisect the same words a plain block's cached offsets carry.
struct DecodedBlockParts {
  ByteSpan payload;
  ByteSpan offsets;
  ByteSpan search_words;
};

// Asks for the last `tail` bytes of a decoded-cache value at once: its search
// words, their prefix and its offsets, which a seek reads next, a line or two
// at a time, far from the head it has just read. The cache holds many times
// what the processor's caches do, so a hot block's lines mostly come from
// memory, and asked for together they arrive in one wait instead of one per
// step of the bisection. A hint only: nothing is read.
void prefetch_search_tail(ByteSpan all, uint64_t tail) {
  const uint8_t* const end = all.data() + all.size();
  const uint8_t* at = end - std::min<uint64_t>(tail, all.size());
  for (; at < end; at += 64) __builtin_prefetch(at);
  __builtin_prefetch(end - 1);
}

// The parts of a decoded-cache value; none when its shape is off. The payload
// starts with the entry count, and the offsets close the value, so the words'
// prefix length sits just before them.
std::optional<DecodedBlockParts> decoded_parts_of(ByteSpan all) {
  if (all.size() < 4) return std::nullopt;
  const uint32_t count = format::load_u32_le(all.data());
  const uint64_t offsets_len = uint64_t{count} * 4;
  const uint64_t least_words_len = uint64_t{count} * 8 + 4;
  if (all.size() < offsets_len + least_words_len + 4) return std::nullopt;
  prefetch_search_tail(all, offsets_len + least_words_len + 4 + ft::kMaxSearchPrefix);
  const uint64_t prefix_len = format::load_u32_le(all.data() + all.size() - offsets_len - 4);
  if (prefix_len > ft::kMaxSearchPrefix || all.size() - offsets_len - least_words_len - 4 < prefix_len)
    return std::nullopt;
  const uint64_t words_len = least_words_len + prefix_len;
  const uint64_t payload_len = all.size() - offsets_len - words_len;
  return DecodedBlockParts{all.first(payload_len), all.last(offsets_len), all.subspan(payload_len, words_len)};
}

// A decoded-cache value as a block read in place; none when its shape is off.
std::optional<LazyDataBlock> decoded_block_of(SharedBytes value) {
  const std::optional<DecodedBlockParts> parts = decoded_parts_of(ByteSpan(*value));
  if (!parts) return std::nullopt;
  auto view = ft::DataBlockView::over_trusted(parts->payload, parts->offsets, parts->search_words);
  if (!view) return std::nullopt;
  // Braced members are initialised in order: the copy is taken before the move.
  return LazyDataBlock{value, std::move(value), *view};
}

// Notes where the decoded-cache value of block `block` lies (its payload the
// first `payload_size` bytes, its search words and offsets the rest), for the
// next cursor that enters it.
void note_decoded_place(const LazyTableBlockCache& cache, uint64_t block, const backend::BlockBytes& value,
                        size_t payload_size) {
  if (cache.place_hints == nullptr) return;
  cache.place_hints->note(block, value.data(), value.size(), value.size() - payload_size);
}

// The payload of a cached plain data block frame, read in place when its head
// passes every check decode_trusted_exact makes for an index entry recording
// `frame_len` (a plain frame: type, codec, flags, both lengths, exact frame
// length); none otherwise, and that decode then gives the verdict. A hot point
// read pays for no decoded frame.
std::optional<ByteSpan> plain_payload_in_place(uint32_t frame_len, ByteSpan frame) {
  if (frame.size() < ft::kBlockFrameHeadLen || frame.size() != frame_len) return std::nullopt;
  if (frame[0] != static_cast<uint8_t>(ft::TableBlockType::Data) ||
      frame[1] != static_cast<uint8_t>(ft::TableBlockCodec::None) || frame[2] != 0 || frame[3] != 0) {
    return std::nullopt;
  }
  const uint32_t encoded_len = format::load_u32_le(frame.data() + 4);
  const uint32_t decoded_len = format::load_u32_le(frame.data() + 8);
  if (encoded_len == 0 || encoded_len > ft::kMaxBlockPayloadLen || decoded_len != encoded_len ||
      uint64_t{encoded_len} + ft::kBlockFrameOverhead != frame.size()) {
    return std::nullopt;
  }
  return frame.subspan(ft::kBlockFrameHeadLen, encoded_len);
}

// A plain payload read through a cached entry-offsets value, with the search
// words it may carry before the offsets; refused by the view when the value
// fits no form for `payload`.
Result<ft::DataBlockView, FormatError> view_with_offsets(ByteSpan payload, const SharedBytes::element_type& value) {
  if (payload.size() < 4) return ft::DataBlockView::over_trusted(payload, ByteSpan(value));
  const auto split = ft::split_entry_offsets_value(ByteSpan(value), format::load_u32_le(payload.data()));
  if (!split) return ft::DataBlockView::over_trusted(payload, ByteSpan(value));
  return ft::DataBlockView::over_trusted(payload, split->offsets, split->search_words);
}

// The entry offsets of a plain payload behind its search words, the form the
// cache keeps them in; `offsets` holds the little-endian offsets.
SharedBytes offsets_with_search_words(Bytes offsets, ByteSpan payload) {
  return std::make_shared<const backend::BlockBytes>(ft::entry_offsets_with_search_words(std::move(offsets), payload));
}

// A plain block whose frame is cached with its offsets, read in place; none
// when either is missing or the frame is compressed (the caller then takes the
// general path, which reports any fault it finds).
std::optional<LazyDataBlock> cached_plain_block(TableBlockCache& cache, const ft::TableIndexEntry& entry,
                                                TableBlockCacheKeyRef key, uint64_t key_hash) {
  TableBlockCacheHit hit = cache.get_with_companion_hashed(key, key_hash);
  SharedBytes frame = std::move(hit.value);
  if (!frame || frame->size() <= 1 || (*frame)[1] != static_cast<uint8_t>(ft::TableBlockCodec::None))
    return std::nullopt;
  // The frame was checked whole before it entered the cache; its head is read
  // in place, with the full trusted decode only where that reading declines.
  std::optional<ByteSpan> in_place = plain_payload_in_place(entry.block_frame_len(), *frame);
  if (!in_place) {
    auto decoded = decode_trusted_exact(entry, *frame);
    if (!decoded) return std::nullopt;
    in_place = ByteSpan(*frame).subspan(ft::kBlockFrameHeadLen, decoded->payload().size());
  }
  const ByteSpan payload = *in_place;
  SharedBytes offsets = std::move(hit.companion);
  if (!offsets) return std::nullopt;
  auto view = view_with_offsets(payload, *offsets);
  if (!view) return std::nullopt;
  return LazyDataBlock{std::move(frame), std::move(offsets), *view};
}

// The hash of a block's `form` key: kept per block when the cache came with
// room for it, so a block read from the source and inserted costs no rehash.
// Only the key the block's index entry names has its hash kept.
uint64_t block_key_hash(const LazyTableBlockCache& cache, const std::vector<ft::TableIndexEntry>& entries,
                        TableBlockCacheKeyRef key, PointBlockKeyHashes::Form form) {
  if (cache.point_hashes == nullptr || !key.data_block_index || *key.data_block_index >= entries.size() ||
      entries[*key.data_block_index].block_offset() != key.offset ||
      entries[*key.data_block_index].block_frame_len() != key.length) {
    return table_block_cache_key_hash(key);
  }
  return cache.point_hashes->hash(key, *key.data_block_index, form);
}

}  // namespace

Result<Bytes, TableRuntimeError> read_exact_source(const TableByteSource& source, uint64_t offset, uint64_t length,
                                                   std::string_view short_reason) {
  MORVEX_ASSIGN_OR_RETURN(Bytes bytes, source.read_at(offset, length));
  if (bytes.size() < length) return std::unexpected(TableRuntimeError::source_read(short_reason));
  if (bytes.size() > length) return std::unexpected(TableRuntimeError::source_read("long table source range read"));
  return bytes;
}

Result<TableBlockCacheKey, TableRuntimeError> data_block_cache_key(const TableCacheTableId& table_cache_id,
                                                                   TableBlockCacheKind kind, uint64_t offset,
                                                                   uint64_t length, uint64_t block_index) {
  MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKeyRef key,
                          data_block_cache_key_ref(table_cache_id, kind, offset, length, block_index));
  return key.to_key();
}

Result<TableBlockCacheKeyRef, TableRuntimeError> data_block_cache_key_ref(const TableCacheTableId& table_cache_id,
                                                                          TableBlockCacheKind kind, uint64_t offset,
                                                                          uint64_t length, uint64_t block_index) {
  if (block_index > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(TableRuntimeError::invalid_range("data_block_index"));
  }
  if (length == 0 || length > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(TableRuntimeError::invalid_range("block_length"));
  }
  if (offset > std::numeric_limits<uint64_t>::max() - length) {
    return std::unexpected(TableRuntimeError::invalid_range("block_range"));
  }
  return TableBlockCacheKeyRef(table_cache_id, kind, offset, static_cast<uint32_t>(length),
                               static_cast<uint32_t>(block_index));
}

const std::vector<ft::TableIndexEntry>& LazyTableState::index_entries() const { return metadata->index_entries; }

PointBlockKeyHashes::PointBlockKeyHashes(size_t blocks)
    : blocks_(blocks),
      hashes_(std::make_unique<std::atomic<uint64_t>[]>(blocks * kForms)),
      seen_(std::make_unique<std::atomic<uint8_t>[]>(blocks)) {}

bool PointBlockKeyHashes::seen_plain(size_t block) const {
  return block < blocks_ && seen_[block].load(std::memory_order_relaxed) == kSeenPlain;
}

void PointBlockKeyHashes::note_plain(size_t block) const {
  if (block < blocks_) seen_[block].store(kSeenPlain, std::memory_order_relaxed);
}

bool PointBlockKeyHashes::seen_compressed(size_t block) const {
  return block < blocks_ && seen_[block].load(std::memory_order_relaxed) == kSeenCompressed;
}

void PointBlockKeyHashes::note_compressed(size_t block) const {
  if (block < blocks_) seen_[block].store(kSeenCompressed, std::memory_order_relaxed);
}

uint64_t PointBlockKeyHashes::hash(TableBlockCacheKeyRef key, size_t block, Form form) const {
  if (block >= blocks_) return table_block_cache_key_hash(key);
  std::atomic<uint64_t>& kept = hashes_[block * kForms + form];
  uint64_t hash = kept.load(std::memory_order_relaxed);
  if (hash != 0) return hash;
  hash = table_block_cache_key_hash(key);
  kept.store(hash, std::memory_order_relaxed);
  return hash;
}

void LazyTableState::prefetch_block_lookup(uint64_t block_index) const {
  const auto& entries = index_entries();
  if (block_index >= entries.size()) return;
  __builtin_prefetch(&entries[block_index]);
  if (block_cache && block_cache->point_hashes) block_cache->point_hashes->prefetch(block_index);
  if (block_cache && block_cache->place_hints) block_cache->place_hints->prefetch(block_index);
  const TableIndexLookup& lookup = *index_lookup;
  if (block_index < lookup.size()) __builtin_prefetch(lookup.first_key(block_index).data());
}

Result<TableBlockFrameRead, TableRuntimeError> LazyTableState::read_data_block_frame(uint64_t offset, uint32_t length,
                                                                                     uint64_t block_index) const {
  std::optional<TableBlockCacheKey> key;
  uint64_t key_hash = 0;
  if (block_cache) {
    MORVEX_ASSIGN_OR_RETURN(key, data_block_cache_key(block_cache->table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                                      offset, length, block_index));
    key_hash = block_key_hash(*block_cache, index_entries(), *key, PointBlockKeyHashes::Frame);
    TableBlockCacheHit hit = block_cache->cache->get_with_companion_hashed(*key, key_hash);
    if (hit.value) return TableBlockFrameRead{std::move(hit.value), true, std::nullopt, std::move(hit.companion)};
  }
  return read_source_frame(offset, length, std::move(key), key_hash);
}

Result<TableBlockFrameRead, TableRuntimeError> LazyTableState::read_source_frame(uint64_t offset, uint32_t length,
                                                                                 std::optional<TableBlockCacheKey> key,
                                                                                 uint64_t key_hash) const {
  auto bytes = source->read_block_at(offset, length);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (bytes->size() < length) return std::unexpected(TableRuntimeError::source_read("short table data block read"));
  if (bytes->size() > length) return std::unexpected(TableRuntimeError::source_read("long table source range read"));
  TableBlockFrameRead read{std::make_shared<const backend::BlockBytes>(std::move(*bytes)), false, std::nullopt,
                           nullptr};
  if (fill_cache && block_cache) read.pending = PendingBlockInsert{block_cache->cache, std::move(*key), key_hash};
  return read;
}

Result<LazyDataBlock, TableRuntimeError> LazyTableState::read_data_block(uint64_t block_index, bool verify,
                                                                         bool plain_first) const {
  const auto& entries = index_entries();
  if (block_index >= entries.size()) return std::unexpected(TableRuntimeError::invalid_range("data_block_index"));
  const ft::TableIndexEntry& entry = entries[block_index];
  // Hits look up with the id borrowed: a cursor moving from block to block,
  // or opened per level by every seek, counts the id's shared text neither up
  // nor down; only a miss forms the keys it may insert under.
  if (block_cache && !verify && plain_first) {
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKeyRef key,
                            data_block_cache_key_ref(block_cache->table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                                     entry.block_offset(), entry.block_frame_len(), block_index));
    const uint64_t hash = block_key_hash(*block_cache, entries, key, PointBlockKeyHashes::Frame);
    if (auto block = cached_plain_block(*block_cache->cache, entry, key, hash)) return std::move(*block);
  }
  std::optional<TableBlockCacheKey> decoded_key;
  if (block_cache) {
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKeyRef key,
                            data_block_cache_key_ref(block_cache->table_cache_id, TableBlockCacheKind::DataBlockDecoded,
                                                     entry.block_offset(), entry.block_frame_len(), block_index));
    if (!verify) {
      // The hash a cached reader keeps per block, as point reads use it: a cursor moving from block
      // to block hashes no key.
      const uint64_t hash = block_key_hash(*block_cache, entries, key, PointBlockKeyHashes::Decoded);
      if (SharedBytes hit = block_cache->cache->get_with_companion_hashed(key, hash).value) {
        if (auto block = decoded_block_of(std::move(hit))) {
          note_decoded_place(*block_cache, block_index, *block->payload_bytes, block->view.payload().size());
          return std::move(*block);
        }
      }
    }
    // Only a read that keeps the block decoded inserts under this key.
    if (fill_cache && keep_decoded) decoded_key = key.to_key();
  }
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrameRead frame,
                          read_data_block_frame(entry.block_offset(), entry.block_frame_len(), block_index));
  return data_block_of_frame(block_index, verify, std::move(frame), std::move(decoded_key));
}

Result<LazyDataBlock, TableRuntimeError> LazyTableState::data_block_of_frame(
    uint64_t block_index, bool verify, TableBlockFrameRead frame, std::optional<TableBlockCacheKey> decoded_key) const {
  const ft::TableIndexEntry& entry = index_entries()[block_index];
  const bool trusted = frame.from_cache && !verify;
  if (!trusted) prefetch_end_keys(entry);
  // The checks and refusals of decode_trusted_exact and decode_verified_exact, in their order; a
  // compressed payload is decoded straight into a pool buffer with room for the words and offsets
  // appended below, so no zeroed vector is made, grown and then adopted for every block read.
  auto head = ft::check_table_block_frame(*frame.bytes, ft::TableBlockType::Data, !trusted);
  if (!head) return std::unexpected(lazy_decode_error(head.error()));
  backend::BlockBytes decoded_bytes;
  if (head->codec == ft::TableBlockCodec::Zstd) {
    decoded_bytes = backend::BlockBytes::for_overwrite(decoded_block_room(entry, head->decoded_len));
    auto done = ft::zstd_decompress_exact(head->stored_payload, std::span<uint8_t>(decoded_bytes.data(), head->decoded_len));
    if (!done) return std::unexpected(lazy_decode_error(done.error()));
  }
  if (head->frame_len < frame.bytes->size()) {
    return std::unexpected(
        lazy_decode_error(FormatError::trailing_data("immutable_table", frame.bytes->size() - head->frame_len)));
  }
  if (frame.bytes->size() != entry.block_frame_len())
    return std::unexpected(lazy_decode_error(FormatError::invalid_length("block_frame_len")));
  const bool fill = fill_cache && block_cache.has_value();

  if (head->codec == ft::TableBlockCodec::None) {
    // The frame holds the payload as stored: read it there, cache the frame and its offsets beside it.
    const ByteSpan payload = ByteSpan(*frame.bytes).subspan(ft::kBlockFrameHeadLen, head->decoded_len);
    if (trusted && frame.companion) {
      if (auto view = view_with_offsets(payload, *frame.companion)) {
        return LazyDataBlock{frame.bytes, std::move(frame.companion), *view};
      }
    }
    SharedBytes offset_bytes;
    if (trusted) {
      auto offsets = ft::build_data_block_entry_offsets(payload);
      if (!offsets) return std::unexpected(lazy_decode_error(offsets.error()));
      offset_bytes = offsets_with_search_words(ft::entry_offsets_bytes(*offsets), payload);
    } else {
      auto offsets = ft::DataBlockView::validate_with_search_words(entry, payload);
      if (!offsets) return std::unexpected(lazy_decode_error(offsets.error()));
      offset_bytes = std::make_shared<const backend::BlockBytes>(std::move(*offsets));
    }
    auto view = view_with_offsets(payload, *offset_bytes);
    if (!view) return std::unexpected(lazy_decode_error(view.error()));
    if (frame.pending) {
      // A frame read from the source goes in with its offsets under one lookup;
      // the offsets only speed up later reads, so their room is not insisted on.
      auto inserted = frame.pending->cache->insert_with_companion_hashed(
          std::move(frame.pending->key), frame.pending->key_hash, frame.bytes, offset_bytes);
      if (!inserted) return std::unexpected(std::move(inserted).error());
    } else if (fill) {
      MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKey frame_key,
                              data_block_cache_key(block_cache->table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                                   entry.block_offset(), entry.block_frame_len(), block_index));
      const uint64_t frame_hash = block_key_hash(*block_cache, index_entries(), frame_key, PointBlockKeyHashes::Frame);
      // The offsets only speed up later reads of this block; failing to cache them costs nothing else.
      (void)block_cache->cache->attach_companion_hashed(frame_key, frame_hash, offset_bytes);
    }
    return LazyDataBlock{frame.bytes, std::move(offset_bytes), *view};
  }

  // A compressed block: keep it decoded, payload then its search words and
  // offsets in one buffer, in place of its frame, so no later read
  // decompresses it again or compares whole keys at every step of a bisection.
  const ByteSpan payload(decoded_bytes.data(), head->decoded_len);
  const size_t payload_len = payload.size();
  // A block read from the source that is sound, as nearly every one is, has
  // its words and offsets written straight into the room behind its payload by
  // the checking walk: the value validate_with_search_words would build,
  // without a buffer of its own and a copy of it per block read. Any other
  // block takes the checks below, which give the verdict and the error. A
  // trusted block is not walked so: its lighter framing walk costs less than
  // the checks save.
  std::optional<size_t> written;
  if (!trusted) {
    written = ft::DataBlockView::sound_search_words_into(
        entry, payload, std::span<uint8_t>(decoded_bytes.data() + payload_len, decoded_bytes.size() - payload_len));
  }
  if (!written) {
    Bytes words_and_offsets;
    if (trusted) {
      auto offsets = ft::build_data_block_entry_offsets(payload);
      if (!offsets) return std::unexpected(lazy_decode_error(offsets.error()));
      words_and_offsets = ft::entry_offsets_with_search_words(ft::entry_offsets_bytes(*offsets), payload);
    } else {
      auto validated = ft::DataBlockView::validate_with_search_words(entry, payload);
      if (!validated) return std::unexpected(lazy_decode_error(validated.error()));
      words_and_offsets = std::move(*validated);
    }
    // The decoded payload was given room for what follows it, so it is mostly extended in place.
    const size_t total = payload_len + words_and_offsets.size();
    if (total > decoded_bytes.size()) {
      backend::BlockBytes larger = backend::BlockBytes::for_overwrite(total);
      std::memcpy(larger.data(), decoded_bytes.data(), payload_len);
      decoded_bytes = std::move(larger);
    }
    if (!words_and_offsets.empty())
      std::memcpy(decoded_bytes.data() + payload_len, words_and_offsets.data(), words_and_offsets.size());
    written = words_and_offsets.size();
  }
  decoded_bytes.shrink_to(payload_len + *written);
  SharedBytes value = std::make_shared<const backend::BlockBytes>(std::move(decoded_bytes));
  // A framed block always yields its words; a value without them would be read
  // in the wrong shape, so it is not cached.
  const std::optional<DecodedBlockParts> parts = decoded_parts_of(ByteSpan(*value));
  if (!parts) return std::unexpected(lazy_decode_error(FormatError::invalid_length("entry_offsets")));
  auto view = ft::DataBlockView::over_trusted(parts->payload, parts->offsets, parts->search_words);
  if (!view) return std::unexpected(lazy_decode_error(view.error()));
  if (fill && !keep_decoded) {
    // The frame alone is cached, as read; one already cached stays.
    if (frame.pending) {
      auto inserted = frame.pending->cache->insert_hashed(std::move(frame.pending->key), frame.pending->key_hash,
                                                          frame.bytes);
      if (!inserted) return std::unexpected(std::move(inserted).error());
    }
  } else if (fill) {
    const uint64_t hash = block_key_hash(*block_cache, index_entries(), *decoded_key, PointBlockKeyHashes::Decoded);
    TableBlockCacheKey frame_key = *decoded_key;
    frame_key.kind = TableBlockCacheKind::DataBlockFrame;
    auto inserted = block_cache->cache->insert_hashed(std::move(*decoded_key), hash, value);
    if (!inserted) return std::unexpected(std::move(inserted).error());
    if (inserted->kind == TableBlockCacheInsertKind::Inserted) {
      note_decoded_place(*block_cache, block_index, *value, parts->payload.size());
    }
    // The compressed frame a warm-up cached is now superseded: every later
    // read takes the decoded form, and the frame kept beside it would charge
    // the shard for the block twice, pushing other blocks out of a small cache.
    if (frame.from_cache && inserted->kind != TableBlockCacheInsertKind::Rejected) {
      (void)block_cache->cache->remove_hashed(
          frame_key, block_key_hash(*block_cache, index_entries(), frame_key, PointBlockKeyHashes::Frame));
    }
  }
  return LazyDataBlock{value, value, *view};
}

Result<LazyPointBlock, TableRuntimeError> LazyTableState::read_point_block(uint64_t block_index) const {
  // The frame's place comes from the point-read index: the wide entry is read
  // only on paths that check a frame against it.
  const TableIndexLookup& index = *index_lookup;
  if (block_index >= index.size()) return std::unexpected(TableRuntimeError::invalid_range("data_block_index"));
  const uint64_t block_offset = index.block_offset(block_index);
  const uint32_t frame_len = index.block_frame_len(block_index);
  if (block_cache) {
    // A plain block is cached as its frame plus its offsets; a compressed one
    // only decoded. The frame's codec byte tells which form to expect, so a
    // hot read never asks the cache for a form it does not hold.
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKeyRef key,
                            data_block_cache_key_ref(block_cache->table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                                     block_offset, frame_len, block_index));
    const PointBlockKeyHashes* hashes = block_cache->point_hashes.get();
    // A block seen compressed is asked for decoded first, with the id borrowed:
    // a hit makes one lookup, forms no key and hashes no frame key.
    const bool decoded_first = hashes != nullptr && hashes->seen_compressed(block_index);
    if (decoded_first) {
      TableBlockCacheKeyRef decoded_ref = key;
      decoded_ref.kind = TableBlockCacheKind::DataBlockDecoded;
      SharedBytes value =
          block_cache->cache
              ->get_with_companion_hashed(decoded_ref,
                                          hashes->hash(decoded_ref, block_index, PointBlockKeyHashes::Decoded))
              .value;
      if (value) {
        if (const std::optional<DecodedBlockParts> parts = decoded_parts_of(ByteSpan(*value)))
          return LazyPointBlock{value, value, parts->payload, parts->offsets, parts->search_words};
      }
    }
    const uint64_t frame_hash = hashes != nullptr ? hashes->hash(key, block_index, PointBlockKeyHashes::Frame)
                                                  : table_block_cache_key_hash(key);
    // One lookup answers both: a plain frame's entry carries its offsets.
    TableBlockCacheHit hit = block_cache->cache->get_with_companion_hashed(key, frame_hash);
    SharedBytes frame = std::move(hit.value);
    if (frame && frame->size() > 1 && (*frame)[1] == static_cast<uint8_t>(ft::TableBlockCodec::None)) {
      std::optional<ByteSpan> in_place = plain_payload_in_place(frame_len, *frame);
      if (!in_place) {
        auto decoded = decode_trusted_exact(index_entries()[block_index], *frame);
        if (!decoded) return std::unexpected(lazy_decode_error(decoded.error()));
        in_place = ByteSpan(*frame).subspan(ft::kBlockFrameHeadLen, decoded->payload().size());
      }
      const ByteSpan payload = *in_place;
      SharedBytes cached_offsets = std::move(hit.companion);
      if (cached_offsets && payload.size() >= 4) {
        if (const auto split =
                ft::split_entry_offsets_value(ByteSpan(*cached_offsets), format::load_u32_le(payload.data()))) {
          // Both values move into the answer: a copy would count each up and
          // down once more, on lines other readers of the block share.
          return LazyPointBlock{std::move(frame), std::move(cached_offsets), payload, split->offsets,
                                split->search_words};
        }
      }
      // A frame cached without usable offsets (a warmed block): walk it here
      // rather than asking the cache again for every form on the general path.
      auto offsets = ft::build_data_block_entry_offsets(payload);
      if (!offsets) return std::unexpected(lazy_decode_error(offsets.error()));
      SharedBytes offset_bytes = offsets_with_search_words(ft::entry_offsets_bytes(*offsets), payload);
      if (fill_cache) (void)block_cache->cache->attach_companion_hashed(key.to_key(), frame_hash, offset_bytes);
      const auto split = ft::split_entry_offsets_value(ByteSpan(*offset_bytes), static_cast<uint32_t>(offsets->size()));
      if (!split) return std::unexpected(lazy_decode_error(FormatError::invalid_length("entry_offsets")));
      return LazyPointBlock{frame, offset_bytes, payload, split->offsets, split->search_words};
    }
    TableBlockCacheKey decoded_key = key.to_key();
    decoded_key.kind = TableBlockCacheKind::DataBlockDecoded;
    // A block once read plain is never cached decoded: its miss goes straight to the source.
    const bool known_plain = !frame && hashes != nullptr && hashes->seen_plain(block_index);
    SharedBytes value;
    if (!known_plain && !decoded_first) {
      value = hashes != nullptr ? block_cache->cache->get_hashed(
                                      decoded_key, hashes->hash(decoded_key, block_index, PointBlockKeyHashes::Decoded))
                                : block_cache->cache->get(decoded_key);
    }
    if (value) {
      if (const std::optional<DecodedBlockParts> parts = decoded_parts_of(ByteSpan(*value))) {
        if (hashes != nullptr) hashes->note_compressed(block_index);
        return LazyPointBlock{value, value, parts->payload, parts->offsets, parts->search_words};
      }
    }
    // Whatever the cache answered is taken on from here, so no form is asked for twice.
    TableBlockFrameRead read;
    if (frame) {
      read = TableBlockFrameRead{std::move(frame), true, std::nullopt, std::move(hit.companion)};
    } else {
      MORVEX_ASSIGN_OR_RETURN(read, read_source_frame(block_offset, frame_len, key.to_key(), frame_hash));
    }
    MORVEX_ASSIGN_OR_RETURN(LazyDataBlock block,
                            data_block_of_frame(block_index, /*verify=*/false, std::move(read), std::move(decoded_key)));
    if (hashes != nullptr) {
      if (block.is_plain()) {
        hashes->note_plain(block_index);
      } else {
        hashes->note_compressed(block_index);
      }
    }
    // The view carries the search words just built, as a cached block's does: the first seek uses them too.
    const ft::DataBlockView& view = block.view;
    return LazyPointBlock{std::move(block.payload_bytes), std::move(block.offset_bytes), view.payload(),
                          view.entry_offsets(), view.search_words()};
  }
  MORVEX_ASSIGN_OR_RETURN(LazyDataBlock block, read_data_block(block_index, /*verify=*/false));
  return LazyPointBlock{block.payload_bytes, block.offset_bytes, block.view.payload(), block.view.entry_offsets(),
                        block.view.search_words()};
}

Result<std::vector<TableRow>, TableRuntimeError> LazyTableState::read_data_block_rows(uint64_t block_index,
                                                                                      bool verify) const {
  const auto& entries = index_entries();
  if (block_index >= entries.size()) return std::unexpected(TableRuntimeError::invalid_range("data_block_index"));
  const ft::TableIndexEntry& entry = entries[block_index];
  MORVEX_ASSIGN_OR_RETURN(TableBlockFrameRead frame,
                          read_data_block_frame(entry.block_offset(), entry.block_frame_len(), block_index));
  Result<ft::TableDataBlock, FormatError> block = (verify || !frame.from_cache)
                                                      ? ft::decode_immutable_table_data_block(entry, *frame.bytes)
                                                      : decode_cached_block(entry, *frame.bytes);
  if (!block) return std::unexpected(lazy_decode_error(block.error()));
  if (frame.pending) {
    auto inserted =
        frame.pending->cache->insert_hashed(std::move(frame.pending->key), frame.pending->key_hash, frame.bytes);
    if (!inserted) return std::unexpected(std::move(inserted).error());
  }
  return table_rows_of_block(*block);
}

}  // namespace morvex::storage::table
