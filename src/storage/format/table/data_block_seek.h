// Point seeks inside one data block: the newest version of a physical key that
// a read may see. The validating seek walks and checks the whole block on its
// first read from the table object; the indexed seek bisects a block that was
// validated before and is held with its entry offsets (the block cache's form).
// Both are pure functions and may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

class TableIndexEntry;

// What one point read looks for. `seek_key` (K) is the physical key encoding
// `physical_key` (P) followed by the big-endian complement of the read version,
// or by eight 0x00 bytes without one; every version of P the read may see
// sorts at or after K. `key`, when the caller holds P as a key, lets the
// indexed seek give a found row a copy of it: the stored key is then only
// compared with P and checked, not decoded into a second key.
struct TableDataBlockSeekTarget {
  ByteSpan seek_key;
  ByteSpan physical_key;
  std::optional<core::CommitVersion> read_version;
  std::optional<core::Timestamp> timestamp_bound;
  const PhysicalKey* key = nullptr;  // decodes to `physical_key` when set
};

struct TableDataBlockPointSeek {
  // The visible version of P in this block; tombstones are returned too.
  std::optional<StorageRow> row;
  uint64_t compared_entries = 0;  // saturating
  uint64_t entry_count = 0;
  uint64_t decoded_rows = 0;  // saturating
  // The last entry compared carried P: either a visible row was found, or the
  // block ended on invisible versions of P and the next block may hold older ones.
  bool stopped_on_key = false;
};

Result<TableDataBlockPointSeek, FormatError> seek_table_data_block_point(const TableIndexEntry& index_entry,
                                                                        ByteSpan payload,
                                                                        const TableDataBlockSeekTarget& target);
// `entry_offsets` holds one little-endian u32 per entry (entry_offsets_bytes).
// `search_words`, when not empty, are the block's words as
// entry_offsets_with_search_words keeps them: the bisection then runs over
// them and reads full keys only where a word ties with the sought key's. They
// are taken on trust as the cached payload is (words of another block may
// steer the seek to a wrong answer, never outside the block's bytes); words
// whose length fits no block of this count are ignored.
Result<TableDataBlockPointSeek, FormatError> seek_table_data_block_point_indexed(ByteSpan payload,
                                                                                 ByteSpan entry_offsets,
                                                                                 const TableDataBlockSeekTarget& target,
                                                                                 ByteSpan search_words = {});

// Checks what a scan of a block met against the block's index entry.
Result<void, FormatError> validate_scanned_block_against_index(const TableIndexEntry& index_entry,
                                                               uint64_t entry_count,
                                                               std::optional<ByteSpan> first_key,
                                                               std::optional<ByteSpan> last_key);

// The byte form of entry offsets that the indexed seek takes.
Bytes entry_offsets_bytes(std::span<const uint32_t> offsets);
// The same encoding appended to `out` (a decoded block keeps its offsets after its payload).
void append_entry_offsets(Bytes& out, std::span<const uint32_t> offsets);

// The longest shared prefix the search words stand after.
inline constexpr uint64_t kMaxSearchPrefix = 64;

// The search words of a block, kept in memory only, in the cache's value for
// its entry offsets: per entry the internal key's bytes [L, L + 8) read
// big-endian into a native u64 (zeros standing in for bytes past the key's
// end), where the L bytes before them are a prefix the block's first and last
// keys share (so every key of the block shares it; at most kMaxSearchPrefix
// of it); then those L bytes; then L as a little-endian u32; then the offsets.
// Keys in order give words in order (equal words where they differ only
// further on), so a bisection over ~8 contiguous bytes an entry finds where a
// key goes without the payload and offsets lines of every entry it passes; the
// prefix and L share lines with the first offsets, which a seek reads anyway.
//
// That value for `entry_offsets`, which holds exactly the offsets of `payload`
// (a walk just framed them); the offsets alone when one does not frame a key
// inside the payload.
Bytes entry_offsets_with_search_words(Bytes entry_offsets, ByteSpan payload);

// A cached entry-offsets value split into its offsets and its search words
// with the prefix and L after them (empty when it holds offsets only); none
// when its length fits neither form for a block of `count` entries.
struct EntryOffsetsValue {
  ByteSpan offsets;
  ByteSpan search_words;
};
std::optional<EntryOffsetsValue> split_entry_offsets_value(ByteSpan value, uint32_t count);

// Where `seek_key` goes among the `count` entries of a block whose search
// words (the `search_words` part of split_entry_offsets_value) are `words`:
// every entry before `first` sorts before it, every entry from `end` on after
// it, and those in between tie with it on the word, so only their full keys
// still need comparing (none when first == end). None when the words do not
// fit a block of `count` entries.
struct SearchWordRun {
  size_t first = 0;
  size_t end = 0;
};
std::optional<SearchWordRun> search_word_run(ByteSpan words, uint32_t count, ByteSpan seek_key);
// Whether `words` has the length and prefix of the search words of a block of `count` entries.
bool search_words_fit(ByteSpan words, uint32_t count);

}  // namespace morvex::storage::format::table
