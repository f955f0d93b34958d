// Shard hashing and text forms of block cache keys.
#include "storage/table/table_block_cache_key.h"

#include <span>

#include "core/enum_names.h"
#include "core/siphash.h"

namespace morvex::storage::table {

// Turns block cache keys into a shard hash, a container hash and readable text. Work that depends
// on the table id alone is done once, when the id is built, and kept in an immutable record shared
// by its copies. Both hashes start from that record and add only the kind, offset, length and
// optional block index, so their cost per lookup does not grow with the id's length.
constexpr core::EnumName<TableBlockCacheKind> kTableBlockCacheKindNames[] = {
    {TableBlockCacheKind::DataBlockFrame, "data_block_frame"},
    {TableBlockCacheKind::DataBlockEntryOffsets, "data_block_entry_offsets"},
    {TableBlockCacheKind::DataBlockDecoded, "data_block_decoded"},
};
std::string_view name(TableBlockCacheKind kind) { return core::enum_name(kTableBlockCacheKindNames, kind, "unknown"); }

std::string debug_string(const TableBlockCacheKey& key) {
  std::string text = "TableBlockCacheKey { table_cache_id: \"" + key.table_cache_id.value() +
                     "\", kind: " + std::string(name(key.kind)) + ", offset: " + std::to_string(key.offset) +
                     ", length: " + std::to_string(key.length) + ", data_block_index: ";
  text += key.data_block_index ? "Some(" + std::to_string(*key.data_block_index) + ")" : std::string("None");
  return text + " }";
}

std::shared_ptr<const TableCacheTableId::Shared> TableCacheTableId::make_shared_id(std::string id) {
  auto shared = std::make_shared<Shared>();
  // Both hash states must be taken from the id before its text is moved out below.
  shared->index_hash = std::hash<std::string>()(id);
  shared->shard_prefix.write_u64_le(id.size());
  shared->shard_prefix.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(id.data()), id.size()));
  shared->text = std::move(id);
  return shared;
}

TableCacheTableId::TableCacheTableId() {
  // Every empty id shares one record, so default construction never allocates.
  static const std::shared_ptr<const Shared> empty = make_shared_id(std::string());
  shared_ = empty;
}

TableCacheTableId::TableCacheTableId(std::string id) : shared_(make_shared_id(std::move(id))) {}

uint64_t table_block_cache_key_hash(TableBlockCacheKeyRef key) {
  // This copies the hasher, so the writes below leave the id's shared prefix state untouched for
  // other lookups.
  core::SipHasher13 hasher = key.table_cache_id.shard_hash_prefix();
  hasher.write_u64_le(static_cast<uint64_t>(key.kind));
  hasher.write_u64_le(key.offset);
  hasher.write_u32_le(key.length);
  // The presence word keeps an absent index apart from index 0: absent feeds 0 and stops, index 0
  // feeds 1 and then four zero bytes.
  hasher.write_u64_le(key.data_block_index ? 1 : 0);
  if (key.data_block_index) hasher.write_u32_le(*key.data_block_index);
  return hasher.finish();
}

}  // namespace morvex::storage::table

size_t std::hash<morvex::storage::table::TableBlockCacheKey>::operator()(
    const morvex::storage::table::TableBlockCacheKey& key) const noexcept {
  // Independent of the shard hash, so a container of keys drawn from one shard
  // (all sharing the shard hash's residue) still spreads over its buckets.
  size_t h = key.table_cache_id.index_hash();
  // Each step also folds in shifted copies of the running hash, so the order of the calls affects
  // the result.
  auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(static_cast<uint64_t>(key.kind));
  mix(key.offset);
  mix(key.length);
  // Bit 32 marks a present index: index 0 mixes 4294967296, index 7 mixes 4294967303, and an
  // absent one mixes 0.
  mix(key.data_block_index ? (uint64_t{1} << 32) | *key.data_block_index : 0);
  return h;
}
