// DataBlockView: one data block payload read in place through its entry
// offsets, so a cursor can bisect to a key and decode only the rows it hands
// out instead of copying the whole block into rows. A view borrows the
// payload and offsets; whoever holds it keeps their bytes alive.
//
// Two ways in: `validate` walks a payload that just passed its frame's CRC
// (framing, key lengths, strict key order, the index entry's row count and end
// keys) and answers its offsets; `over_trusted` accepts a payload validated
// before with offsets from the cache, checking only their shape. Every entry a
// view reads is checked to be framed exactly inside the payload when it is
// touched, so a seek reads only the entries it bisects over, never the whole
// block, and still reads nothing out of bounds. Pure functions; a view is
// read-only and may be used from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/storage_row_codec.h"
#include "storage/row.h"

namespace morvex::storage::format::table {

class TableIndexEntry;
class CheckedKeyLead;

class DataBlockView {
 public:
  // The entry offsets of a payload fresh from a verified frame, or why it is malformed.
  static Result<std::vector<uint32_t>, FormatError> validate(const TableIndexEntry& entry, ByteSpan payload);
  // The same walk and refusals, the offsets in the form a view and the cache
  // take them: one little-endian u32 per entry.
  static Result<Bytes, FormatError> validate_encoded(const TableIndexEntry& entry, ByteSpan payload);
  // The same walk and refusals, answering what entry_offsets_with_search_words
  // makes of validate_encoded's offsets: the words are taken as the walk
  // passes each key, into the one buffer the cache then keeps.
  static Result<Bytes, FormatError> validate_with_search_words(const TableIndexEntry& entry, ByteSpan payload);
  // What validate_with_search_words answers for a block its quick walk
  // accepts, written into `room` (a decoded block's buffer behind its payload,
  // so the words need no buffer of their own and no copy): the bytes written.
  // None, with `room` unspecified, for every other block and when `room` is
  // too small: validate_with_search_words then gives the verdict and the error.
  static std::optional<size_t> sound_search_words_into(const TableIndexEntry& entry, ByteSpan payload,
                                                       std::span<uint8_t> room);
  // `entry_offsets` holds one little-endian u32 per entry. `search_words`,
  // when not empty, are the block's search words as the cache keeps them
  // beside its offsets (the `search_words` part of split_entry_offsets_value):
  // lower_bound then bisects them and frames and compares whole keys only
  // where a word ties. Taken on trust as the offsets are: words of another
  // block may steer a seek to a wrong entry, never outside the payload; words
  // that fit no block of this count are ignored.
  static Result<DataBlockView, FormatError> over_trusted(ByteSpan payload, ByteSpan entry_offsets,
                                                         ByteSpan search_words = {});

  uint32_t entry_count() const { return count_; }
  // The borrowed payload and offsets, for the indexed point seek.
  ByteSpan payload() const { return payload_; }
  ByteSpan entry_offsets() const { return offsets_; }
  ByteSpan search_words() const { return words_; }
  // The internal key of entry `i` (< entry_count()), once its framing is checked.
  Result<ByteSpan, FormatError> key_at(size_t i) const;
  // The stored row of entry `i`, checked against its internal key.
  Result<StorageRow, FormatError> row_at(size_t i) const;
  // The same checks as row_at, the row lent as views into the payload.
  Result<StoredRowParts, FormatError> row_parts_at(size_t i) const;
  // row_parts_at together with the entry's internal key, the entry framed
  // once: for a walk that hands out both for every row.
  struct KeyedRowParts {
    ByteSpan key;
    StoredRowParts row;
  };
  Result<KeyedRowParts, FormatError> keyed_row_parts_at(size_t i) const;
  // The same, for a walk that keeps `lead`: a row whose key has the lead of the last one checked
  // in full has only the rest of its key checked; any other is decoded in full and its lead kept.
  Result<KeyedRowParts, FormatError> keyed_row_parts_at(size_t i, CheckedKeyLead& lead) const;
  // The first entry whose internal key is at or after `key`; entry_count() when none.
  Result<size_t, FormatError> lower_bound(ByteSpan key) const;

 private:
  DataBlockView(ByteSpan payload, ByteSpan offsets, ByteSpan words, uint32_t count)
      : payload_(payload), offsets_(offsets), words_(words), count_(count) {}
  // lower_bound by whole keys over entries [lo, hi).
  Result<size_t, FormatError> lower_bound_between(ByteSpan key, size_t lo, size_t hi) const;
  uint32_t offset_at(size_t i) const;
  // The key and row bytes of entry `i`, or why its offsets do not frame it.
  struct EntryParts {
    ByteSpan key;
    ByteSpan row;
  };
  Result<EntryParts, FormatError> entry_at(size_t i) const;

  ByteSpan payload_;
  ByteSpan offsets_;
  ByteSpan words_;  // empty when the block has none
  uint32_t count_;
};

}  // namespace morvex::storage::format::table
