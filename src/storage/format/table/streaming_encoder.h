// ImmutableTableStreamingEncoder: turns rows arriving in ascending internal-key
// order into one complete table file in a single pass. Blocks are cut by a row
// limit and a size estimate and framed as soon as they close; at the end the
// filter, index and properties frames and the footer are appended and the
// header is written over its 64-byte placeholder. Each row is encoded
// straight into its block's payload as it arrives (an uncompressed block is
// laid out in place in the output, behind room for its frame head), so a row
// is copied once and a block is checksummed once. Besides the output only the
// block being compressed and one index entry per written block are held.
//
// A caller that needs only the file's size and checksums (an in-memory table
// that never reads its encoding) can have the header and each closed data
// block handed to a sink and dropped instead: the output then never holds
// more than one block and the metadata, and the bytes the sink sees, followed
// by the output, are exactly the file a keeping encoder would have made. One
// that needs only the file's size (an in-memory table whose fingerprint is
// worked out later, if ever) can have the data blocks counted instead: no
// row is written, each block adds the length its frame would have, and the
// metadata frames are measured by the rules that write them, so every size
// and offset is the file's; only the checksums of the bytes never written are
// unknown. The keys it counts are a sealed memtable's, proven ordered and
// unique by their skiplist and built as internal keys, so it neither compares
// each with the one before it nor decodes a block's end keys into an index
// entry that nothing would read.
//
// Owned by one table builder on one thread; not shared. After any error the
// encoder is abandoned, its partial output discarded with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/format/format_error.h"
#include "storage/format/table/block_frame.h"
#include "storage/format/table/data_block.h"
#include "storage/format/table/filter_frame.h"
#include "storage/format/table/index_block.h"
#include "storage/format/table/stored_row_fields.h"
#include "storage/format/table/table_layout.h"
#include "storage/format/table/table_properties.h"

namespace morvex::storage::format::table {

struct ImmutableTableStreamingOutput {
  // The complete table file, or with forwarding the part of it after the
  // bytes forwarded (the filter, index and properties frames and the footer).
  Bytes bytes;
  uint64_t forwarded_bytes = 0;
  Bytes first_key;
  Bytes last_key;
  uint64_t row_count = 0;
  uint64_t commit_min = 0;
  uint64_t commit_max = 0;
  // What a reader holds in memory for this table's metadata: per index entry
  // one entry record plus both key lengths, the filter frame, one properties record.
  uint64_t metadata_resident_bytes = 0;
  uint32_t data_block_count = 0;
};

// The data blocks rows are cut into, counted ahead of the encoding by the
// rule append_row_fields applies: a block closes on the row that brings it to
// `rows_per_block` rows or its size estimate to `target_data_block_size`.
class DataBlockCutCounter {
 public:
  DataBlockCutCounter(uint64_t rows_per_block, uint32_t target_data_block_size)
      : rows_per_block_(rows_per_block), target_data_block_size_(target_data_block_size) {}

  // The estimate a row of these sizes adds to its block: its encoded entry
  // size plus 8, cheap enough to avoid encoding twice.
  static uint64_t row_estimate(uint64_t key_size, uint64_t value_size);

  // The cut rule itself, shared with the encoder so the count and the
  // encoding cannot disagree: a block of `rows` rows and this estimate closes.
  static bool closes(uint64_t rows, uint64_t estimate, uint64_t rows_per_block, uint32_t target_data_block_size) {
    return rows == rows_per_block || estimate >= target_data_block_size;
  }

  // Counts one row; true when it closes its block.
  bool add(uint64_t key_size, uint64_t value_size);
  // Closed blocks, and the open one if it has rows.
  uint64_t block_count() const { return closed_ + (rows_ != 0 ? 1 : 0); }

 private:
  uint64_t rows_per_block_;
  uint32_t target_data_block_size_;
  uint64_t rows_ = 0;
  uint64_t estimate_ = 0;
  uint64_t closed_ = 0;
};

// What a counting encoder needs of the filter to measure its frame.
struct CountedFilterFrame {
  uint64_t bits_len = 0;
  uint64_t filter_bits = 0;
  uint8_t filter_probes = 0;
};

class ImmutableTableStreamingEncoder {
 public:
  // Takes each run of finished bytes, in file order; they are dropped after.
  using ForwardSink = std::function<void(ByteSpan)>;

  // The builder validates the sizes (nonzero) before it creates the encoder;
  // codec applies to data blocks only.
  ImmutableTableStreamingEncoder(uint64_t rows_per_block, uint32_t target_data_block_size, TableBlockCodec codec);

  // Encodes the row into the current block; closes the block on the first row
  // that brings it to `rows_per_block` rows or to an estimate of
  // `target_data_block_size`. The key and row are read, not kept.
  Result<void, FormatError> append_row(ByteSpan internal_key, const StorageRow& row) {
    return append_row_fields(internal_key, StoredRowFields::of(row));
  }
  // The same from the row's parts, so a row lent in place is encoded without being built.
  Result<void, FormatError> append_row_fields(ByteSpan internal_key, const StoredRowFields& row);
  Result<void, FormatError> append_streaming_row(const StreamingTableRow& row) {
    return append_row(row.internal_key, row.row);
  }
  // Room for a table of about this many bytes, taken once up front so the
  // output is not regrown (and recopied) while it fills.
  void reserve_output(uint64_t bytes);
  // From now on forwards instead of keeping: at once `header`, which must be
  // the header the finished table carries (finish refuses the table with
  // InvalidValue "forwarded_header" otherwise), then each data block as it
  // closes. Only before the first row, and only for uncompressed blocks
  // (InvalidValue "forwarding" otherwise).
  Result<void, FormatError> forward_to(const TableHeader& header, ForwardSink sink);
  // From now on the header and the data blocks are counted instead of
  // written: the finished output's footer then carries no valid checksum, and
  // nothing but its size and the metadata may be used. Since no byte goes
  // anywhere, no header is asked for up front (a caller would have to walk
  // every row once more just to know it). The same conditions as forward_to.
  // Every key appended after it must stay alive and unchanged until the
  // encoder is consumed (a sealed memtable's rows, the one counted build), so
  // a block's first and last keys are held in place and copied once, when
  // the block closes, rather than the last one on every row.
  Result<void, FormatError> count_instead_of_writing();
  // Whether the blocks are counted instead of written.
  bool counting() const { return counting_; }
  // Writes the current block, if it has rows.
  Result<void, FormatError> flush_current_block();
  // Consumes the encoder. `filter` carries bits, key_count, filter_bits and
  // filter_probes (its frame_len is ignored).
  Result<ImmutableTableStreamingOutput, FormatError> finish_with_metadata(std::optional<TableFilterFrame> filter) &&;
  // The same for a counting encoder (InvalidValue "counting" for any other):
  // the output holds no bytes, `forwarded_bytes` is the whole file's length
  // and the rest is what a writing encoder reports.
  Result<ImmutableTableStreamingOutput, FormatError> finish_counted(std::optional<CountedFilterFrame> filter) &&;

  uint64_t row_count() const { return row_count_; }
  // The most rows any block of this table held while being filled.
  uint64_t peak_block_rows() const { return peak_block_rows_; }
  uint32_t data_block_count() const {
    return static_cast<uint32_t>(counting_ ? counted_blocks_.size() : index_entries_.size());
  }
  // The internal key of the last row appended (empty before the first), in
  // place: valid until the next call that changes the encoder.
  ByteSpan last_key() const;

 private:
  // Closes the current block of a counting encoder: its end keys and length.
  Result<void, FormatError> count_current_block();
  // Both finishes: the counts checked as the decoder checks them (`blocks`
  // data blocks, the first from `min_key`, the last to `max_key`; both keys
  // are read only when there is a block), then the properties and the header
  // the file carries; the header is checked even where it is never written,
  // so a counted table is one its reader would take.
  Result<std::pair<TableProperties, TableHeader>, FormatError> checked_properties(size_t blocks, ByteSpan min_key,
                                                                                 ByteSpan max_key) const;
  // What both finishes report, from the properties and the resident bytes.
  static ImmutableTableStreamingOutput output_of(const TableProperties& properties, uint64_t resident);
  // The buffer the current block's payload is written into.
  Bytes& payload_buffer() { return codec_ == TableBlockCodec::None ? output_ : block_; }

  // The file offset of output_'s first byte: the bytes forwarded so far.
  uint64_t forwarded_ = 0;
  ForwardSink sink_;
  // Counting only: the current block's payload length, and its first and
  // last keys (there are no written bytes to find them in; the caller's
  // keys, in place).
  bool counting_ = false;
  uint64_t counted_payload_ = 0;
  ByteSpan counted_first_key_;
  ByteSpan counted_last_key_;
  // Counting only, per closed block: its end keys in place and its frame.
  struct CountedBlock {
    ByteSpan first_key;
    ByteSpan last_key;
    uint32_t frame_len;
  };
  std::vector<CountedBlock> counted_blocks_;
  Bytes forwarded_header_;
  std::optional<uint64_t> commit_min_;
  std::optional<uint64_t> commit_max_;
  Bytes output_;
  // The payload of a block that is compressed when it closes.
  Bytes block_;
  // The current block: where its frame starts in the output (offset forwarded_
  // in the file), where its payload
  // starts in the payload buffer, its row count and its first and last keys
  // (offset and length in the payload buffer).
  size_t frame_start_ = 0;
  size_t payload_start_ = 0;
  uint64_t block_rows_ = 0;
  size_t first_key_at_ = 0;
  size_t last_key_at_ = 0;
  uint32_t first_key_len_ = 0;
  uint32_t last_key_len_ = 0;
  std::vector<TableIndexEntry> index_entries_;
  // The CRC-32 of the data block frames written so far, as one run of bytes.
  uint32_t blocks_crc_ = 0;
  uint64_t rows_per_block_;
  uint64_t block_estimate_ = 0;
  uint64_t row_count_ = 0;
  uint64_t peak_block_rows_ = 0;
  uint32_t target_data_block_size_;
  TableBlockCodec codec_;
};

}  // namespace morvex::storage::format::table
