// Block cache warming of a lazy table reader: copying the blocks of a freshly
// written table into free cache room, handing blocks a proof has just read and
// decoded to free cache room, and preheating blocks through the byte source
// within a byte budget. Copies and preheats insert exactly the frame entries
// that a filling block read would, without entry offsets; a handed block
// enters in the forms a filling read keeps (decoded, or frame with its offsets).
#include "storage/table/table_block_warming.h"

#include <limits>

#include "core/saturating.h"
#include "storage/format/crc32.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/immutable_table.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::table {

namespace {

namespace ft = format::table;

// The lazy state with an attached cache, or null when there is nothing to warm.
const LazyTableState* warmable_state(const TableReaderRows& rows) {
  const LazyTableRows* lazy = rows.lazy();
  if (lazy == nullptr || !lazy->state.block_cache) return nullptr;
  return &lazy->state;
}

// Whether a frame of freshly encoded bytes may enter the cache: a data frame
// whose stored length fills it exactly and whose CRC-32 holds. Later reads
// skip the checksum of a cached frame but parse its rows as they use them, so
// the checksum is what the warm-up owes them; the rows stay undecoded here.
bool encoded_frame_is_sound(format::ByteSpan frame) {
  if (frame.size() < ft::kBlockFrameOverhead) return false;
  if (frame[0] != static_cast<uint8_t>(ft::TableBlockType::Data)) return false;
  const uint64_t encoded_len = format::load_u32_le(frame.data() + 4);
  if (encoded_len + ft::kBlockFrameOverhead != frame.size()) return false;
  const format::ByteSpan covered = frame.first(ft::kBlockFrameHeadLen + encoded_len);
  return format::load_u32_le(frame.data() + covered.size()) == format::crc32(covered);
}

}  // namespace

Result<uint64_t, TableRuntimeError> ImmutableTableReader::warm_data_blocks_from_encoded(format::ByteSpan bytes) const {
  const LazyTableState* state = warmable_state(rows_);
  if (state == nullptr) return uint64_t{0};
  const LazyTableBlockCache& cache = *state->block_cache;
  const auto& entries = state->index_entries();
  uint64_t inserted = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ft::TableIndexEntry& entry = entries[i];
    if (entry.block_offset() > bytes.size() || entry.block_frame_len() > bytes.size() - entry.block_offset()) {
      return std::unexpected(TableRuntimeError::invalid_range("block_frame_len"));
    }
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKey key,
                            data_block_cache_key(cache.table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                                 entry.block_offset(), entry.block_frame_len(), i));
    // A full cache refuses the copy anyway: asked first, a table written while
    // the cache is full costs no copy and no checksum pass.
    if (!cache.cache->has_free_room(key, entry.block_frame_len())) continue;
    const format::ByteSpan frame = bytes.subspan(entry.block_offset(), entry.block_frame_len());
    // A damaged block is not cached; a later read reports it.
    if (!encoded_frame_is_sound(frame)) continue;
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheInsert outcome,
                            cache.cache->insert_if_free(std::move(key), std::make_shared<const backend::BlockBytes>(
                                                                            backend::BlockBytes::copy_of(frame))));
    if (outcome.kind == TableBlockCacheInsertKind::Inserted) inserted = core::saturating_add(inserted, 1);
  }
  return inserted;
}

Result<bool, TableRuntimeError> warm_with_read_block(const LazyTableState& state, uint64_t block_index,
                                                     const LazyDataBlock& block) {
  if (!state.block_cache) return false;
  const LazyTableBlockCache& cache = *state.block_cache;
  const auto& entries = state.index_entries();
  if (block_index >= entries.size()) return std::unexpected(TableRuntimeError::invalid_range("data_block_index"));
  const ft::TableIndexEntry& entry = entries[block_index];
  const auto offer = [&](TableBlockCacheKind kind, const SharedBytes& value) -> Result<bool, TableRuntimeError> {
    MORVEX_ASSIGN_OR_RETURN(
        TableBlockCacheKey key,
        data_block_cache_key(cache.table_cache_id, kind, entry.block_offset(), entry.block_frame_len(), block_index));
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheInsert outcome, cache.cache->insert_if_free(std::move(key), value));
    return outcome.kind == TableBlockCacheInsertKind::Inserted;
  };
  // A compressed block is kept decoded, so no later read decompresses it again.
  if (!block.is_plain()) return offer(TableBlockCacheKind::DataBlockDecoded, block.payload_bytes);
  MORVEX_ASSIGN_OR_RETURN(bool frame_entered, offer(TableBlockCacheKind::DataBlockFrame, block.payload_bytes));
  // Offsets whose frame found no room would only take room from others.
  if (!frame_entered) return false;
  // The offsets only spare a later read one walk of the block; they ride on the frame's entry.
  MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKey frame_key,
                          data_block_cache_key(cache.table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                               entry.block_offset(), entry.block_frame_len(), block_index));
  (void)cache.cache->attach_companion_if_free(frame_key, block.offset_bytes);
  return true;
}

Result<TableWarmOutcome, TableRuntimeError> ImmutableTableReader::warm_data_blocks_from_source(
    uint64_t start_block, uint64_t byte_budget) const {
  TableWarmOutcome out;
  const LazyTableState* state = warmable_state(rows_);
  if (state == nullptr) return out;
  const LazyTableBlockCache& cache = *state->block_cache;
  const auto& entries = state->index_entries();
  if (start_block >= entries.size()) return out;
  uint64_t refusal_run = 0;
  for (uint64_t i = start_block; i < entries.size(); ++i) {
    if (out.bytes_read >= byte_budget) {
      out.next_block = i;
      out.trailing_refusals = refusal_run;
      return out;
    }
    const ft::TableIndexEntry& entry = entries[i];
    MORVEX_ASSIGN_OR_RETURN(TableBlockCacheKey key,
                            data_block_cache_key(cache.table_cache_id, TableBlockCacheKind::DataBlockFrame,
                                                 entry.block_offset(), entry.block_frame_len(), i));
    // A compressed block that a read has already cached decoded is cached in
    // the form reads use: its frame beside it would only push other blocks out.
    TableBlockCacheKey decoded_key = key;
    decoded_key.kind = TableBlockCacheKind::DataBlockDecoded;
    if (cache.cache->contains_quiet(key) || cache.cache->contains_quiet(decoded_key)) {
      out.cached_blocks = core::saturating_add(out.cached_blocks, 1);
      continue;
    }
    auto bytes = state->source->read_block_at(entry.block_offset(), entry.block_frame_len());
    if (!bytes) return std::unexpected(std::move(bytes).error());
    if (bytes->size() < entry.block_frame_len()) {
      return std::unexpected(TableRuntimeError::source_read("short table data block preheat read"));
    }
    if (bytes->size() > entry.block_frame_len()) {
      return std::unexpected(TableRuntimeError::source_read("long table source range read"));
    }
    out.bytes_read = core::saturating_add(out.bytes_read, entry.block_frame_len());
    if (!ft::check_immutable_table_data_block(entry, bytes->span())) continue;
    MORVEX_ASSIGN_OR_RETURN(
        TableBlockCacheInsert outcome,
        cache.cache->insert(std::move(key), std::make_shared<const backend::BlockBytes>(std::move(*bytes))));
    switch (outcome.kind) {
      case TableBlockCacheInsertKind::Inserted:
        out.inserted_blocks = core::saturating_add(out.inserted_blocks, 1);
        refusal_run = 0;
        break;
      case TableBlockCacheInsertKind::NoFreeRoom:
        out.refused_blocks = core::saturating_add(out.refused_blocks, 1);
        refusal_run = core::saturating_add(refusal_run, 1);
        break;
      default:
        refusal_run = 0;
        break;
    }
  }
  out.trailing_refusals = refusal_run;
  return out;
}

}  // namespace morvex::storage::table
