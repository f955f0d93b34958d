#include "storage/format/table/streaming_encoder.h"

#include <algorithm>

#include "core/saturating.h"
#include "storage/format/table/table_codec_failures.h"
#include "storage/format/table/table_layout.h"
#include "storage/format/table/table_properties.h"

namespace morvex::storage::format::table {

namespace {

bool payload_len_ok(size_t n) { return n >= 1 && n <= kMaxBlockPayloadLen; }

}  // namespace

ImmutableTableStreamingEncoder::ImmutableTableStreamingEncoder(uint64_t rows_per_block,
                                                               uint32_t target_data_block_size,
                                                               TableBlockCodec codec)
    : output_(kTableHeaderLen, 0),
      rows_per_block_(rows_per_block),
      target_data_block_size_(target_data_block_size),
      codec_(codec) {}

Result<void, FormatError> ImmutableTableStreamingEncoder::append_streaming_row(StreamingTableRow row) {
  if (row_count_ >= kMaxTableRowCount) return invalid_length("row_count");
  const uint64_t version = row.row.commit_version.get();
  commit_min_ = std::min(commit_min_.value_or(version), version);
  commit_max_ = std::max(commit_max_.value_or(version), version);
  ++row_count_;
  // The row's encoded entry size plus 8, cheap enough to avoid encoding twice.
  uint64_t estimate = core::saturating_add(row.internal_key.size(), row.internal_key.size());
  estimate = core::saturating_add(estimate, 8);
  estimate = core::saturating_add(estimate, row.row.value.size());
  estimate = core::saturating_add(estimate, 38);
  block_estimate_ = core::saturating_add(block_estimate_, estimate);
  current_block_.push_back(std::move(row));
  peak_block_rows_ = std::max<uint64_t>(peak_block_rows_, current_block_.size());
  if (current_block_.size() == rows_per_block_ || block_estimate_ >= target_data_block_size_)
    return flush_current_block();
  return {};
}

Result<void, FormatError> ImmutableTableStreamingEncoder::flush_current_block() {
  if (current_block_.empty()) return {};
  if (index_entries_.size() >= kMaxDataBlockCount) return invalid_length("data_block_count");
  std::vector<StreamingTableRow> rows = std::move(current_block_);
  current_block_.clear();
  block_estimate_ = 0;
  MORVEX_ASSIGN_OR_RETURN(EncodedTableDataBlock block, encode_table_data_block_from_encoded_rows(rows));
  if (block.entry_count > UINT32_MAX) return invalid_length("row_count");
  if (!payload_len_ok(block.payload.size())) return invalid_length("decoded_len");
  MORVEX_ASSIGN_OR_RETURN(Bytes frame, encode_table_block_frame(block.payload, codec_, TableBlockType::Data));
  if (frame.size() > UINT32_MAX) return invalid_length("block_frame_len");
  MORVEX_ASSIGN_OR_RETURN(
      TableIndexEntry entry,
      TableIndexEntry::from_parts(std::move(block.first_key), std::move(block.last_key), output_.size(),
                                  static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(block.entry_count)));
  index_entries_.push_back(std::move(entry));
  output_.insert(output_.end(), frame.begin(), frame.end());
  return {};
}

Result<ImmutableTableStreamingOutput, FormatError> ImmutableTableStreamingEncoder::finish_with_metadata(
    std::optional<TableFilterFrame> filter) && {
  MORVEX_TRY(flush_current_block());
  if (target_data_block_size_ == 0) return invalid_length("target_data_block_size");
  if (row_count_ == 0 || row_count_ > kMaxTableRowCount) return invalid_length("row_count");
  if (index_entries_.empty() || index_entries_.size() > kMaxDataBlockCount) return invalid_length("data_block_count");
  if (!commit_min_ || !commit_max_) return invalid_length("row_count");
  const auto block_count = static_cast<uint32_t>(index_entries_.size());

  const ByteSpan min_key = index_entries_.front().first_key_bytes();
  const ByteSpan max_key = index_entries_.back().last_key_bytes();
  MORVEX_ASSIGN_OR_RETURN(TableProperties properties,
                          TableProperties::from_parts(row_count_, block_count, *commit_min_, *commit_max_,
                                                      Bytes(min_key.begin(), min_key.end()),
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
  const Bytes header_bytes = encode_table_header(header);
  std::copy(header_bytes.begin(), header_bytes.end(), output_.begin());

  TableFooter footer;
  if (filter) {
    MORVEX_ASSIGN_OR_RETURN(Bytes frame,
                            encode_filter_frame(filter->bits, filter->key_count, filter->filter_bits,
                                                filter->filter_probes));
    if (frame.size() > UINT32_MAX) return invalid_length("filter_block_frame_len");
    footer.filter_block_offset = output_.size();
    footer.filter_block_frame_len = static_cast<uint32_t>(frame.size());
    output_.insert(output_.end(), frame.begin(), frame.end());
  }

  MORVEX_ASSIGN_OR_RETURN(TableIndexBlock index, TableIndexBlock::create(std::move(index_entries_)));
  MORVEX_ASSIGN_OR_RETURN(Bytes index_payload, encode_table_index_block(index.entries()));
  if (!payload_len_ok(index_payload.size())) return invalid_length("decoded_len");
  footer.index_block_offset = output_.size();
  MORVEX_ASSIGN_OR_RETURN(Bytes index_frame,
                          encode_table_block_frame(index_payload, TableBlockCodec::None, TableBlockType::Index));
  if (index_frame.empty() || index_frame.size() > UINT32_MAX) return invalid_length("index_block_frame_len");
  footer.index_block_frame_len = static_cast<uint32_t>(index_frame.size());
  output_.insert(output_.end(), index_frame.begin(), index_frame.end());

  MORVEX_ASSIGN_OR_RETURN(Bytes properties_payload, encode_table_properties(properties));
  if (!payload_len_ok(properties_payload.size())) return invalid_length("decoded_len");
  footer.properties_block_offset = output_.size();
  MORVEX_ASSIGN_OR_RETURN(Bytes properties_frame, encode_table_block_frame(properties_payload, TableBlockCodec::None,
                                                                           TableBlockType::Properties));
  if (properties_frame.empty() || properties_frame.size() > UINT32_MAX)
    return invalid_length("properties_block_frame_len");
  footer.properties_block_frame_len = static_cast<uint32_t>(properties_frame.size());
  output_.insert(output_.end(), properties_frame.begin(), properties_frame.end());

  MORVEX_ASSIGN_OR_RETURN(Bytes footer_bytes, encode_table_footer(footer, output_));
  output_.insert(output_.end(), footer_bytes.begin(), footer_bytes.end());

  uint64_t resident = sizeof(TableProperties);
  for (const TableIndexEntry& e : index.entries())
    resident = core::saturating_add(resident, sizeof(TableIndexEntry) + e.first_key_bytes().size() +
                                            e.last_key_bytes().size());
  resident = core::saturating_add(resident, footer.filter_block_frame_len);

  ImmutableTableStreamingOutput out;
  out.bytes = std::move(output_);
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
