#include "storage/format/table/streaming_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/saturating.h"
#include "storage/format/crc32.h"
#include "storage/format/key_codec.h"
#include "storage/format/storage_row_codec.h"
#include "storage/format/table/key_bytes.h"
#include "storage/format/table/table_codec_failures.h"
#include "storage/format/table/table_layout.h"
#include "storage/format/table/table_properties.h"

namespace morvex::storage::format::table {

namespace {

bool payload_len_ok(size_t n) { return n >= 1 && n <= kMaxBlockPayloadLen; }

// Grows `out` by `n` bytes that the caller overwrites at once.
uint8_t* grow(Bytes& out, size_t n) {
  const size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// An output buffer of many megabytes is written front to back exactly once,
// and on 4 KiB pages every page of it costs a fault and a zeroing on first
// touch: for a table-sized buffer that is a large share of the build. Asking
// for transparent huge pages over the buffer's aligned interior cuts those
// faults 512-fold. The advice is only a hint: where the kernel declines it
// the buffer keeps small pages, and nothing else changes. Only buffers large
// enough that the allocator always maps them on their own are advised (its
// heap serves requests up to 32 MiB): the advice then ends with the buffer
// instead of staying on heap memory that later holds small allocations.
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;
constexpr size_t kHugePageAdviceMinBytes = size_t{32} << 20;

void advise_huge_pages(Bytes& buffer) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (buffer.capacity() < kHugePageAdviceMinBytes) return;
  const auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t last = (begin + buffer.capacity()) & ~(kHugePageBytes - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

}  // namespace

uint64_t DataBlockCutCounter::row_estimate(uint64_t key_size, uint64_t value_size) {
  uint64_t estimate = core::saturating_add(key_size, key_size);
  estimate = core::saturating_add(estimate, 8);
  estimate = core::saturating_add(estimate, value_size);
  return core::saturating_add(estimate, 38);
}

bool DataBlockCutCounter::add(uint64_t key_size, uint64_t value_size) {
  estimate_ = core::saturating_add(estimate_, row_estimate(key_size, value_size));
  ++rows_;
  if (!closes(rows_, estimate_, rows_per_block_, target_data_block_size_)) return false;
  ++closed_;
  rows_ = 0;
  estimate_ = 0;
  return true;
}

ImmutableTableStreamingEncoder::ImmutableTableStreamingEncoder(uint64_t rows_per_block,
                                                               uint32_t target_data_block_size,
                                                               TableBlockCodec codec)
    : output_(kTableHeaderLen, 0),
      rows_per_block_(rows_per_block),
      target_data_block_size_(target_data_block_size),
      codec_(codec) {}

void ImmutableTableStreamingEncoder::reserve_output(uint64_t bytes) {
  if (bytes <= output_.capacity()) return;
  output_.reserve(bytes);
  advise_huge_pages(output_);
}

Result<void, FormatError> ImmutableTableStreamingEncoder::forward_to(const TableHeader& header, ForwardSink sink) {
  if (codec_ != TableBlockCodec::None || row_count_ != 0 || sink_) return invalid_value("forwarding");
  forwarded_header_ = encode_table_header(header);
  sink_ = std::move(sink);
  sink_(forwarded_header_);
  forwarded_ = output_.size();
  output_.clear();
  return {};
}

Result<void, FormatError> ImmutableTableStreamingEncoder::count_instead_of_writing() {
  if (codec_ != TableBlockCodec::None || row_count_ != 0 || sink_) return invalid_value("forwarding");
  // The header's room counts as forwarded; the blocks add their lengths.
  sink_ = [](ByteSpan) {};
  forwarded_ = output_.size();
  output_.clear();
  counting_ = true;
  return {};
}

Result<void, FormatError> ImmutableTableStreamingEncoder::append_row_fields(ByteSpan key, const StoredRowFields& row) {
  if (row_count_ >= kMaxTableRowCount) return invalid_length("row_count");
  // The checks of the block encoder, in its order, made before anything is written.
  if (key.empty() || key.size() > kMaxInternalKeyLen) return invalid_length("internal_key_len");
  if (key.size() < 8) return std::unexpected(FormatError::insufficient_bytes("internal_key", 8, key.size()));
  if (internal_key_version(key) != row.commit_version) return invalid_value("commit_version");
  Bytes& buffer = payload_buffer();
  if (block_rows_ > 0 && !counting_) {
    const ByteSpan last = ByteSpan(buffer).subspan(last_key_at_, last_key_len_);
    const auto order = compare_key_bytes(last, key);
    if (order == std::strong_ordering::equal) return invalid_value("internal_key");
    if (order == std::strong_ordering::greater) return invalid_value("internal_key_order");
  }
  const ByteSpan physical = key.first(key.size() - 8);
  if (row.value.size() > UINT32_MAX) return invalid_length("value");
  const uint64_t row_len = kStorageRowFixedBytes + physical.size() + row.value.size();
  if (row_len > kMaxRowLen) return invalid_length("row_len");

  const uint64_t version = row.commit_version;
  commit_min_ = std::min(commit_min_.value_or(version), version);
  commit_max_ = std::max(commit_max_.value_or(version), version);
  ++row_count_;
  block_estimate_ =
      core::saturating_add(block_estimate_, DataBlockCutCounter::row_estimate(key.size(), row.value.size()));
  if (counting_) {
    // The entry's length alone: key length, key, row length, the row.
    if (block_rows_ == 0) {
      counted_payload_ = 4;
      counted_first_key_ = key;
    }
    counted_payload_ += 8 + key.size() + row_len;
    counted_last_key_ = key;
    ++block_rows_;
    peak_block_rows_ = std::max<uint64_t>(peak_block_rows_, block_rows_);
    if (DataBlockCutCounter::closes(block_rows_, block_estimate_, rows_per_block_, target_data_block_size_)) {
      return flush_current_block();
    }
    return {};
  }

  if (block_rows_ == 0) {
    frame_start_ = output_.size();
    if (codec_ == TableBlockCodec::None) grow(output_, kBlockFrameHeadLen);
    payload_start_ = buffer.size();
    grow(buffer, 4);  // entry count, written when the block closes
  }
  // The entry: key length, key, row length, then the stored row (format byte,
  // physical key, version, timestamp, expiry, reserved, tombstone, value).
  // Appended piece by piece from the sources: no byte is written twice.
  uint8_t key_head[4];
  store_u32_le(key_head, static_cast<uint32_t>(key.size()));
  uint8_t row_head[9];
  store_u32_le(row_head, static_cast<uint32_t>(row_len));
  row_head[4] = kStorageRowFormat;
  store_u32_le(row_head + 5, static_cast<uint32_t>(physical.size()));
  uint8_t row_tail[33];
  store_u64_le(row_tail, row.commit_version);
  store_u64_le(row_tail + 8, row.timestamp);
  store_u64_le(row_tail + 16, row.expiry);
  store_u32_le(row_tail + 24, 0);
  row_tail[28] = row.is_tombstone ? 1 : 0;
  store_u32_le(row_tail + 29, static_cast<uint32_t>(row.value.size()));
  const size_t entry_len = 8 + key.size() + row_len;
  if (buffer.capacity() - buffer.size() < entry_len) {
    buffer.reserve(std::max(2 * buffer.capacity(), buffer.size() + entry_len));
    advise_huge_pages(buffer);
  }
  // One growth for the whole entry, then plain copies: six range inserts each
  // checked the room and moved their tail again, once per row of every table.
  uint8_t* at = grow(buffer, entry_len);
  const auto put = [&at](const uint8_t* from, size_t n) {
    if (n != 0) std::memcpy(at, from, n);
    at += n;
  };
  put(key_head, 4);
  const size_t key_at = static_cast<size_t>(at - buffer.data());
  put(key.data(), key.size());
  put(row_head, 9);
  put(physical.data(), physical.size());
  put(row_tail, 33);
  put(row.value.data(), row.value.size());

  if (block_rows_ == 0) {
    first_key_at_ = key_at;
    first_key_len_ = static_cast<uint32_t>(key.size());
  }
  last_key_at_ = key_at;
  last_key_len_ = static_cast<uint32_t>(key.size());
  ++block_rows_;
  peak_block_rows_ = std::max<uint64_t>(peak_block_rows_, block_rows_);
  if (DataBlockCutCounter::closes(block_rows_, block_estimate_, rows_per_block_, target_data_block_size_)) {
    return flush_current_block();
  }
  return {};
}

ByteSpan ImmutableTableStreamingEncoder::last_key() const {
  // A closed block's last key lives on in its index entry.
  if (counting_) {
    if (block_rows_ != 0) return counted_last_key_;
    return counted_blocks_.empty() ? ByteSpan() : counted_blocks_.back().last_key;
  }
  if (block_rows_ == 0) return index_entries_.empty() ? ByteSpan() : index_entries_.back().last_key_bytes();
  const Bytes& buffer = codec_ == TableBlockCodec::None ? output_ : block_;
  return ByteSpan(buffer).subspan(last_key_at_, last_key_len_);
}

Result<void, FormatError> ImmutableTableStreamingEncoder::flush_current_block() {
  if (block_rows_ == 0) return {};
  if (data_block_count() >= kMaxDataBlockCount) return invalid_length("data_block_count");
  if (block_rows_ > kMaxBlockEntries) return invalid_length("entry_count");
  if (counting_) return count_current_block();
  Bytes& buffer = payload_buffer();
  store_u32_le(buffer.data() + payload_start_, static_cast<uint32_t>(block_rows_));
  const size_t payload_len = buffer.size() - payload_start_;
  if (!payload_len_ok(payload_len)) return invalid_length("decoded_len");
  const ByteSpan block_span(buffer);
  Bytes first_key(block_span.begin() + first_key_at_, block_span.begin() + first_key_at_ + first_key_len_);
  Bytes last_key(block_span.begin() + last_key_at_, block_span.begin() + last_key_at_ + last_key_len_);
  const uint64_t rows = block_rows_;
  block_rows_ = 0;
  block_estimate_ = 0;

  if (codec_ == TableBlockCodec::None) {
    // The payload already sits behind the room left for the head.
    uint8_t* head = output_.data() + frame_start_;
    head[0] = static_cast<uint8_t>(TableBlockType::Data);
    head[1] = static_cast<uint8_t>(TableBlockCodec::None);
    head[2] = 0;
    head[3] = 0;
    store_u32_le(head + 4, static_cast<uint32_t>(payload_len));
    store_u32_le(head + 8, static_cast<uint32_t>(payload_len));
    const uint32_t crc = crc32(ByteSpan(output_).subspan(frame_start_));
    store_u32_le(grow(output_, 4), crc);
  } else {
    MORVEX_TRY(
        append_table_block_frame(ByteSpan(block_).subspan(payload_start_), codec_, TableBlockType::Data, output_));
    block_.clear();
  }
  const uint64_t frame_len = output_.size() - frame_start_;
  if (frame_len > UINT32_MAX) return invalid_length("block_frame_len");
  // The frame's CRC covers all of it but the CRC itself: extended over those
  // four bytes it is the frame's share of the whole-file CRC, which so never
  // reads the data blocks a second time.
  const ByteSpan stored_crc = ByteSpan(output_).last(4);
  const uint32_t frame_crc = crc32_extend(load_u32_le(stored_crc.data()), stored_crc);
  blocks_crc_ = crc32_combine(blocks_crc_, frame_crc, frame_len);
  MORVEX_ASSIGN_OR_RETURN(TableIndexEntry entry,
                          TableIndexEntry::from_parts(std::move(first_key), std::move(last_key),
                                                      forwarded_ + frame_start_, static_cast<uint32_t>(frame_len),
                                                      static_cast<uint32_t>(rows)));
  index_entries_.push_back(std::move(entry));
  if (sink_) {
    // Only this frame is held: everything before it has been forwarded.
    sink_(ByteSpan(output_));
    forwarded_ += output_.size();
    output_.clear();
  }
  return {};
}

Result<void, FormatError> ImmutableTableStreamingEncoder::count_current_block() {
  // The frame an uncompressed block gets: its head, the payload, the CRC.
  if (!payload_len_ok(counted_payload_)) return invalid_length("decoded_len");
  const uint64_t frame_len = kBlockFrameHeadLen + counted_payload_ + 4;
  if (frame_len > UINT32_MAX) return invalid_length("block_frame_len");
  block_rows_ = 0;
  block_estimate_ = 0;
  counted_blocks_.push_back(CountedBlock{counted_first_key_, counted_last_key_, static_cast<uint32_t>(frame_len)});
  forwarded_ += frame_len;
  return {};
}

Result<ImmutableTableStreamingOutput, FormatError> ImmutableTableStreamingEncoder::finish_counted(
    std::optional<CountedFilterFrame> filter) && {
  if (!counting_) return invalid_value("counting");
  MORVEX_TRY(flush_current_block());
  // The data block frames were counted back to back after the header's room.
  uint64_t at = forwarded_;
  const bool any = !counted_blocks_.empty();
  MORVEX_ASSIGN_OR_RETURN(auto checked,
                          checked_properties(counted_blocks_.size(), any ? counted_blocks_.front().first_key : ByteSpan(),
                                             any ? counted_blocks_.back().last_key : ByteSpan()));
  const TableProperties& properties = checked.first;

  TableFooter footer;
  if (filter) {
    MORVEX_ASSIGN_OR_RETURN(const uint64_t frame_len,
                            filter_frame_len(filter->bits_len, filter->filter_bits, filter->filter_probes));
    if (frame_len > UINT32_MAX) return invalid_length("filter_block_frame_len");
    footer.filter_block_offset = at;
    footer.filter_block_frame_len = static_cast<uint32_t>(frame_len);
    at += frame_len;
  }

  // The index payload encode_table_index_block writes: version and count,
  // then per block both keys with their lengths, offset, frame length, rows.
  uint64_t index_payload = 8;
  uint64_t resident = sizeof(TableProperties);
  for (const CountedBlock& block : counted_blocks_) {
    if (!internal_key_len_ok(block.first_key.size())) return invalid_length("first_key_len");
    if (!internal_key_len_ok(block.last_key.size())) return invalid_length("last_key_len");
    index_payload += 4 + block.first_key.size() + 4 + block.last_key.size() + 16;
    resident = core::saturating_add(resident, sizeof(TableIndexEntry) + block.first_key.size() +
                                                  block.last_key.size());
  }
  if (!payload_len_ok(index_payload)) return invalid_length("decoded_len");
  const uint64_t index_frame_len = kBlockFrameHeadLen + index_payload + 4;
  if (index_frame_len > UINT32_MAX) return invalid_length("index_block_frame_len");
  footer.index_block_offset = at;
  footer.index_block_frame_len = static_cast<uint32_t>(index_frame_len);
  at += index_frame_len;

  MORVEX_ASSIGN_OR_RETURN(Bytes properties_payload, encode_table_properties(properties));
  if (!payload_len_ok(properties_payload.size())) return invalid_length("decoded_len");
  const uint64_t properties_frame_len = kBlockFrameHeadLen + properties_payload.size() + 4;
  if (properties_frame_len > UINT32_MAX) return invalid_length("properties_block_frame_len");
  footer.properties_block_offset = at;
  footer.properties_block_frame_len = static_cast<uint32_t>(properties_frame_len);
  at += properties_frame_len;
  MORVEX_TRY(validate_footer_layout(footer, at));
  resident = core::saturating_add(resident, footer.filter_block_frame_len);

  ImmutableTableStreamingOutput out = output_of(properties, resident);
  out.forwarded_bytes = at + kTableFooterLen;
  return out;
}

Result<ImmutableTableStreamingOutput, FormatError> ImmutableTableStreamingEncoder::finish_with_metadata(
    std::optional<TableFilterFrame> filter) && {
  if (counting_) return invalid_value("counting");
  MORVEX_TRY(flush_current_block());
  // The data block frames lie back to back between the header and here.
  const uint64_t blocks_end = forwarded_ + output_.size();
  const bool any = !index_entries_.empty();
  MORVEX_ASSIGN_OR_RETURN(auto checked,
                          checked_properties(index_entries_.size(),
                                             any ? index_entries_.front().first_key_bytes() : ByteSpan(),
                                             any ? index_entries_.back().last_key_bytes() : ByteSpan()));
  const auto& [properties, header] = checked;
  const Bytes header_bytes = encode_table_header(header);
  if (sink_) {
    // Counted bytes went nowhere, so no header was sent ahead to disagree with.
    if (!counting_ && header_bytes != forwarded_header_) return invalid_value("forwarded_header");
  } else {
    std::copy(header_bytes.begin(), header_bytes.end(), output_.begin());
  }

  TableFooter footer;
  if (filter) {
    MORVEX_ASSIGN_OR_RETURN(Bytes frame,
                            encode_filter_frame(filter->bits, filter->key_count, filter->filter_bits,
                                                filter->filter_probes));
    if (frame.size() > UINT32_MAX) return invalid_length("filter_block_frame_len");
    footer.filter_block_offset = forwarded_ + output_.size();
    footer.filter_block_frame_len = static_cast<uint32_t>(frame.size());
    output_.insert(output_.end(), frame.begin(), frame.end());
  }

  MORVEX_ASSIGN_OR_RETURN(TableIndexBlock index, TableIndexBlock::create(std::move(index_entries_)));
  MORVEX_ASSIGN_OR_RETURN(Bytes index_payload, encode_table_index_block(index.entries()));
  if (!payload_len_ok(index_payload.size())) return invalid_length("decoded_len");
  footer.index_block_offset = forwarded_ + output_.size();
  MORVEX_ASSIGN_OR_RETURN(Bytes index_frame,
                          encode_table_block_frame(index_payload, TableBlockCodec::None, TableBlockType::Index));
  if (index_frame.empty() || index_frame.size() > UINT32_MAX) return invalid_length("index_block_frame_len");
  footer.index_block_frame_len = static_cast<uint32_t>(index_frame.size());
  output_.insert(output_.end(), index_frame.begin(), index_frame.end());

  MORVEX_ASSIGN_OR_RETURN(Bytes properties_payload, encode_table_properties(properties));
  if (!payload_len_ok(properties_payload.size())) return invalid_length("decoded_len");
  footer.properties_block_offset = forwarded_ + output_.size();
  MORVEX_ASSIGN_OR_RETURN(Bytes properties_frame, encode_table_block_frame(properties_payload, TableBlockCodec::None,
                                                                           TableBlockType::Properties));
  if (properties_frame.empty() || properties_frame.size() > UINT32_MAX)
    return invalid_length("properties_block_frame_len");
  footer.properties_block_frame_len = static_cast<uint32_t>(properties_frame.size());
  output_.insert(output_.end(), properties_frame.begin(), properties_frame.end());

  // The whole-file CRC: the header's, then the blocks' kept as they were
  // written, then the metadata frames read once here.
  uint32_t written_crc = crc32(ByteSpan(header_bytes));
  written_crc = crc32_combine(written_crc, blocks_crc_, blocks_end - kTableHeaderLen);
  written_crc = crc32_extend(written_crc, ByteSpan(output_).subspan(blocks_end - forwarded_));
  MORVEX_ASSIGN_OR_RETURN(Bytes footer_bytes,
                          encode_table_footer_of_checksum(footer, forwarded_ + output_.size(), written_crc));
  output_.insert(output_.end(), footer_bytes.begin(), footer_bytes.end());

  uint64_t resident = sizeof(TableProperties);
  for (const TableIndexEntry& e : index.entries())
    resident = core::saturating_add(resident, sizeof(TableIndexEntry) + e.first_key_bytes().size() +
                                            e.last_key_bytes().size());
  resident = core::saturating_add(resident, footer.filter_block_frame_len);

  ImmutableTableStreamingOutput out = output_of(properties, resident);
  out.bytes = std::move(output_);
  out.forwarded_bytes = forwarded_;
  return out;
}

Result<std::pair<TableProperties, TableHeader>, FormatError> ImmutableTableStreamingEncoder::checked_properties(
    size_t blocks, ByteSpan min_key, ByteSpan max_key) const {
  if (target_data_block_size_ == 0) return invalid_length("target_data_block_size");
  if (row_count_ == 0 || row_count_ > kMaxTableRowCount) return invalid_length("row_count");
  if (blocks == 0 || blocks > kMaxDataBlockCount) return invalid_length("data_block_count");
  if (!commit_min_ || !commit_max_) return invalid_length("row_count");
  MORVEX_ASSIGN_OR_RETURN(TableProperties properties,
                          TableProperties::from_parts(row_count_, static_cast<uint32_t>(blocks), *commit_min_,
                                                      *commit_max_, Bytes(min_key.begin(), min_key.end()),
                                                      Bytes(max_key.begin(), max_key.end())));
  // The header takes the decoder's value rules, so the file never carries a
  // header that its own reader would refuse.
  const TableHeader header{target_data_block_size_, properties.data_block_count(), properties.row_count(),
                           properties.commit_min(), properties.commit_max()};
  if (header.target_data_block_size == 0) return invalid_length("target_data_block_size");
  if (header.data_block_count == 0 || header.data_block_count > kMaxDataBlockCount)
    return invalid_length("data_block_count");
  if (header.row_count == 0 || header.row_count > kMaxTableRowCount) return invalid_length("row_count");
  if (header.commit_max < header.commit_min) return std::unexpected(FormatError::invalid_value("commit_range"));
  return std::pair(std::move(properties), header);
}

ImmutableTableStreamingOutput ImmutableTableStreamingEncoder::output_of(const TableProperties& properties,
                                                                        uint64_t resident) {
  ImmutableTableStreamingOutput out;
  out.first_key.assign(properties.min_key_bytes().begin(), properties.min_key_bytes().end());
  out.last_key.assign(properties.max_key_bytes().begin(), properties.max_key_bytes().end());
  out.row_count = properties.row_count();
  out.commit_min = properties.commit_min();
  out.commit_max = properties.commit_max();
  out.metadata_resident_bytes = resident;
  out.data_block_count = properties.data_block_count();
  return out;
}

}  // namespace morvex::storage::format::table
