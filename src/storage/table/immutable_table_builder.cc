// The table builders. Row checks run in a fixed order (key length, stored
// row length, order, block limits) so that the first defect of a row is the
// one reported; the block tallies mirror the encoder's block limits per run
// of `rows_per_block` rows so an oversized block is refused before encoding.
#include "storage/table/immutable_table_builder.h"

#include "core/error_chain.h"
#include "core/saturating.h"
#include "storage/format/key_codec.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "storage/table/mutable_table.h"
#include "storage/table/table_bloom_filter.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {
namespace {

format::Bytes copy_bytes(std::span<const uint8_t> bytes) { return format::Bytes(bytes.begin(), bytes.end()); }

}  // namespace

Result<ImmutableTableStreamingBuilder, TableRuntimeError> ImmutableTableBuilder::begin_streaming(
    TableIdentity identity) const {
  if (target_data_block_size == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("target_data_block_size", "must be nonzero"));
  }
  if (rows_per_block == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("rows_per_block", "must be nonzero"));
  }
  if (filter_bits_per_key.has_value() && *filter_bits_per_key == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("filter_bits_per_key", "must be nonzero"));
  }
  return ImmutableTableStreamingBuilder(*this, std::move(identity));
}

Result<BuiltTableArtifact, TableRuntimeError> ImmutableTableBuilder::build_from_rows(
    TableIdentity identity, TableRowSpan rows) const {
  ImmutableTableBuilder sized = *this;
  if (sized.expected_table_bytes == 0) {
    // Each entry stores its internal key twice over (the key, then the row's
    // physical key and version) with the stored row's fixed fields and the
    // entry's two lengths; frames, index and footer add a little. Counted
    // short, an output outgrows its room near its end and is copied whole.
    uint64_t bytes = 4096;
    for (const TableRow& row : rows)
      bytes = core::saturating_add(bytes,
                                   2 * row.internal_key().size() + row.row().value.size() + kStoredRowFixedBytes + 8);
    sized.expected_table_bytes = core::saturating_add(bytes, bytes / 32);
  }
  if (sized.expected_rows == 0) {
    sized.expected_rows = rows.size();
    sized.expected_physical_key_bytes = 0;
    for (const TableRow& row : rows)
      sized.expected_physical_key_bytes += row.internal_key().size() - std::min<size_t>(row.internal_key().size(), 8);
  }
  MORVEX_ASSIGN_OR_RETURN(ImmutableTableStreamingBuilder builder, sized.begin_streaming(std::move(identity)));
  for (const TableRow& row : rows) MORVEX_TRY(builder.append(row));
  return std::move(builder).finish();
}

Result<BuiltTableArtifact, TableRuntimeError> ImmutableTableBuilder::build_from_frozen(
    TableIdentity identity, const FrozenTable& frozen) const {
  ImmutableTableBuilder sized = *this;
  // The memtable's estimate counts each row's key and value with a fixed
  // overhead larger than an entry's encoded fields, so the output and the
  // kept rows are sized once instead of regrown (each regrowth recopies all).
  // Bytes that are not kept need no room beyond one block.
  if (sized.expected_table_bytes == 0 && keep_bytes) sized.expected_table_bytes = frozen.approximate_size_bytes();
  const bool lend = keep_rows && lend_frozen_rows;
  // Lent rows outlive the build, so the filter hashes their keys in place
  // and gathers none: nothing is sized for them.
  if (sized.expected_rows == 0 && !lend) sized.expected_rows = frozen.len();
  if (lend) sized.keep_rows = false;
  MORVEX_ASSIGN_OR_RETURN(ImmutableTableStreamingBuilder builder, sized.begin_streaming(std::move(identity)));
  builder.keep_filter_ = lend;
  builder.source_ordered_ = true;
  // Lent in place: the rows stay valid while `frozen` lives.
  std::vector<const TableRow*> rows;
  const auto begin_sorted_filter = [&](size_t count) {
    if (!lend || !sized.filter_bits_per_key.has_value()) return;
    auto sorted = TableBloomFilter::SortedBuild::begin(count, *sized.filter_bits_per_key);
    if (sorted) builder.sorted_filter_.emplace(std::move(*sorted));
  };
  if (!keep_bytes && hash_dropped_bytes) {
    rows = frozen.lend_rows();
    if (lend) builder.filter_rows_ = TableRowSpan::lent(rows);
    begin_sorted_filter(rows.size());
    if (!rows.empty()) {
      // The header goes first into the dropped bytes, so it is worked out
      // before the rows are encoded: their count, commit range and the blocks
      // they fill.
      format::table::DataBlockCutCounter blocks(rows_per_block, target_data_block_size);
      uint64_t commit_min = rows.front()->row().commit_version.get();
      uint64_t commit_max = commit_min;
      for (const TableRow* row : rows) {
        const uint64_t version = row->row().commit_version.get();
        commit_min = std::min(commit_min, version);
        commit_max = std::max(commit_max, version);
        (void)blocks.add(row->internal_key().size(), row->row().value.size());
      }
      const format::table::TableHeader header{
          target_data_block_size, static_cast<uint32_t>(std::min<uint64_t>(blocks.block_count(), UINT32_MAX)),
          rows.size(), commit_min, commit_max};
      MORVEX_TRY(builder.hash_instead_of_keeping(header));
    }
    for (const TableRow* row : rows) MORVEX_TRY(builder.append(*row));
  } else {
    // Counted only, or kept: no header is needed before the rows, so each
    // row is encoded as the walk over the memtable reaches it. The walk then
    // fetches the rows ahead while one is encoded and hashed into the filter,
    // where a walk of its own to lend them first waited for every row's miss
    // and left the encoding to miss on each again.
    if (!keep_bytes) MORVEX_TRY(builder.count_instead_of_keeping());
    const size_t expected = frozen.len();
    rows.reserve(expected);
    // The filter reads the lent rows' keys: none is gathered on the way.
    // Until the walk ends the span only marks the filter as lent (its room
    // is reserved); it is set to the rows walked before anything reads it.
    if (lend) builder.filter_rows_ = TableRowSpan::lent(std::span<const TableRow* const>(rows.data(), expected));
    begin_sorted_filter(expected);
    Result<void, TableRuntimeError> appended;
    frozen.visit_rows([&](const TableRow& row) {
      rows.push_back(&row);
      appended = builder.append(row);
      return appended.has_value();
    });
    MORVEX_TRY(appended);
    if (lend) {
      builder.filter_rows_ = TableRowSpan::lent(rows);
      // The filter is sized for the count the memtable reported; rows
      // walked in a different number are filtered over as they are.
      if (rows.size() != expected) builder.sorted_filter_.reset();
    }
  }
  MORVEX_ASSIGN_OR_RETURN(BuiltTableArtifact artifact, std::move(builder).finish());
  // The memtable never changes once sealed, so its rows can be served as
  // they are for as long as the list holds a share in it.
  if (lend) artifact.lent_rows = TableRowList::lent(std::move(rows), frozen.state());
  return artifact;
}

Result<BuiltTableArtifact, TableRuntimeError> ImmutableTableBuilder::build_from_storage_rows(
    TableIdentity identity, std::span<const StorageRow> rows) const {
  return build_from_rows(std::move(identity), table_rows_from_storage_rows(rows));
}

ImmutableTableStreamingBuilder::ImmutableTableStreamingBuilder(const ImmutableTableBuilder& config,
                                                               TableIdentity identity)
    : encoder_(config.rows_per_block, config.target_data_block_size, config.codec),
      config_(config),
      identity_(std::move(identity)) {
  // Past this the reservation is left to growth: an expectation is a hint, not a budget.
  // Reserving only claims address space (pages are taken as rows fill them),
  // so the bound sits above the largest table a flush or compaction writes: a
  // table just past a smaller bound was regrown, copying all it held.
  constexpr uint64_t kMaxReservedBytes = uint64_t{256} << 20;
  // Also a hint only: a row past it grows the keys as before.
  constexpr uint64_t kMaxReservedRows = uint64_t{1} << 24;
  if (config.expected_table_bytes != 0)
    encoder_.reserve_output(std::min(config.expected_table_bytes, kMaxReservedBytes));
  if (config.filter_bits_per_key.has_value()) {
    filter_key_ends_.reserve(std::min(config.expected_rows, kMaxReservedRows));
    filter_keys_.reserve(std::min(config.expected_physical_key_bytes, kMaxReservedBytes));
  }
  if (config.keep_rows) rows_.reserve(std::min(config.expected_rows, kMaxReservedRows));
}

Result<void, TableRuntimeError> ImmutableTableStreamingBuilder::count_instead_of_keeping() {
  // Only the size is wanted: the encoder adds up the blocks' lengths
  // without writing them. Only a sealed memtable's build counts, and its
  // rows stay as they are until the build is finished.
  auto counting = encoder_.count_instead_of_writing();
  if (!counting) return std::unexpected(TableRuntimeError::build_format(counting.error()));
  return {};
}

Result<void, TableRuntimeError> ImmutableTableStreamingBuilder::hash_instead_of_keeping(
    const format::table::TableHeader& header) {
  auto hasher = core::Sha256Hasher::create();
  if (!hasher) {
    return std::unexpected(
        TableRuntimeError::source_read("table content digest failed", core::make_error_source(hasher.error())));
  }
  digest_ = std::make_unique<core::Sha256Hasher>(std::move(*hasher));
  forwarded_header_ = format::table::encode_table_header(header);
  // A failed update leaves the hasher failed; finish() reports it.
  core::Sha256Hasher* digest = digest_.get();
  auto forwarding = encoder_.forward_to(header, [digest](format::ByteSpan bytes) { (void)digest->update(bytes); });
  if (!forwarding) return std::unexpected(TableRuntimeError::build_format(forwarding.error()));
  return {};
}

Result<void, TableRuntimeError> ImmutableTableStreamingBuilder::append(const TableRow& row) {
  return append_fields(row.internal_key().span(), format::table::StoredRowFields::of(row.row()), &row, nullptr);
}

Result<void, TableRuntimeError> ImmutableTableStreamingBuilder::append_lent(const TableRowRef& row) {
  // A lender holding the owned row lends a tombstone without its value; the
  // owned row's fields are what appending it would encode.
  if (row.owned != nullptr) return append(*row.owned);
  const format::table::StoredRowFields fields{row.value, row.commit_version.get(), row.timestamp.get(),
                                              row.expiry.get(), row.is_tombstone};
  return append_fields(row.internal_key, fields, nullptr, &row);
}

Result<void, TableRuntimeError> ImmutableTableStreamingBuilder::append_fields(
    KeySpan key, const format::table::StoredRowFields& fields, const TableRow* owned, const TableRowRef* lent) {
  const uint64_t k = key.size();
  if (k < kMinInternalKeyLen || k > kMaxInternalKeyLen) {
    return std::unexpected(TableRuntimeError::invalid_range("internal_key_len"));
  }
  uint64_t r = 0;
  if (__builtin_add_overflow(k, uint64_t{fields.value.size()}, &r) ||
      __builtin_add_overflow(r, kStoredRowFixedBytes, &r) || r > kMaxStoredRowLen) {
    return std::unexpected(TableRuntimeError::invalid_range("row_len"));
  }
  // The last key is the encoder's own copy, in its output: a copy of it here
  // cost a vector assign per row of every table. Rows of a sealed memtable
  // are ordered and unique by construction, and the encoder still checks
  // each against the one before it within a block.
  if (row_count_ != 0 && !source_ordered_) {
    const KeySpan last_key = encoder_.last_key();
    const int order = key_bytes_order(last_key, key);
    if (order == 0) return std::unexpected(TableRuntimeError::duplicate_internal_key(copy_bytes(key)));
    if (order > 0) return std::unexpected(TableRuntimeError::invalid_row_order(copy_bytes(last_key), copy_bytes(key)));
  }
  // k + r + 8 cannot overflow: both are bounded far below 2^63 by now.
  const uint64_t entry = k + r + 8;
  if (__builtin_add_overflow(block_size_tally_, entry, &block_size_tally_)) {
    return std::unexpected(TableRuntimeError::invalid_range("data_block_decoded_len"));
  }
  if (block_row_tally_ != std::numeric_limits<size_t>::max()) ++block_row_tally_;
  if (block_row_tally_ > kMaxBlockRows || block_size_tally_ > kMaxBlockDecodedLen) {
    return std::unexpected(TableRuntimeError::invalid_range("data_block_decoded_len"));
  }
  if (block_row_tally_ == config_.rows_per_block) {
    block_row_tally_ = 0;
    block_size_tally_ = 4;
  }
  // The encoder reads the key and row in place; nothing of the row is copied but its encoding.
  auto appended = encoder_.append_row_fields(key, fields);
  if (!appended.has_value()) return std::unexpected(TableRuntimeError::build_format(appended.error()));
  const std::span<const uint8_t> physical = key.first(k - 8);
  if (sorted_filter_) sorted_filter_->add(physical);
  if (config_.filter_bits_per_key.has_value() && filter_rows_.empty()) {
    filter_keys_.insert(filter_keys_.end(), physical.begin(), physical.end());
    filter_key_ends_.push_back(filter_keys_.size());
  }
  gather_summary(fields, physical);
  if (config_.keep_rows) {
    if (owned != nullptr) {
      rows_.push_back(*owned);
    } else {
      rows_.emplace_back(owned_storage_row(*lent));
    }
  }
  ++row_count_;
  return {};
}

void ImmutableTableStreamingBuilder::gather_summary(const format::table::StoredRowFields& row,
                                                    std::span<const uint8_t> physical_key) {
  // The same extremes TableSummaryExtras::from_rows finds, without keeping the
  // rows. The internal key's physical part is the row's encoded physical key,
  // and rows arrive in strictly ascending internal-key order (checked before
  // this), so physical keys never descend: the first row's is the least, and
  // the last row's, taken from the last key when the build finishes, the
  // greatest. Copying it here would cost a compare and a copy per row.
  const uint64_t timestamp = row.timestamp;
  if (row_count_ == 0) {
    summary_.first_physical_key.assign(physical_key.begin(), physical_key.end());
    summary_.min_timestamp = timestamp;
    summary_.max_timestamp = timestamp;
  } else {
    summary_.min_timestamp = std::min(*summary_.min_timestamp, timestamp);
    summary_.max_timestamp = std::max(*summary_.max_timestamp, timestamp);
  }
  if (row.is_tombstone) {
    summary_.tombstone_row_count = core::saturating_add(summary_.tombstone_row_count, 1);
  } else {
    summary_.live_row_count = core::saturating_add(summary_.live_row_count, 1);
  }
}

uint64_t ImmutableTableStreamingBuilder::peak_block_rows() const { return encoder_.peak_block_rows(); }

Result<BuiltTableArtifact, TableRuntimeError> ImmutableTableStreamingBuilder::finish() && {
  if (row_count_ == 0) return std::unexpected(TableRuntimeError::invalid_range("row_count"));
  const KeySpan last_key = encoder_.last_key();
  const KeySpan last_physical = last_key.first(last_key.size() - 8);
  summary_.last_physical_key.assign(last_physical.begin(), last_physical.end());
  std::optional<format::table::TableFilterFrame> filter;
  // A counted build measures the filter's frame from its length alone.
  std::optional<format::table::CountedFilterFrame> counted_filter;
  std::optional<TableBloomFilter> kept_filter;
  if (config_.filter_bits_per_key.has_value()) {
    // Rows lent for the build were appended one for one, in this order.
    using BuiltFilter = Result<TableBloomFilter, TableRuntimeError>;
    MORVEX_ASSIGN_OR_RETURN(TableBloomFilter bloom,
                            sorted_filter_ ? BuiltFilter(std::move(*sorted_filter_).finish())
                            : filter_rows_.empty()
                                ? TableBloomFilter::build_from_packed_physical_keys(filter_keys_, filter_key_ends_,
                                                                                    *config_.filter_bits_per_key)
                                : TableBloomFilter::build(filter_rows_, *config_.filter_bits_per_key));
    if (encoder_.counting()) {
      counted_filter =
          format::table::CountedFilterFrame{bloom.bits().size(), bloom.filter_bits(), bloom.filter_probes()};
    } else {
      format::table::TableFilterFrame frame;
      frame.bits = bloom.bits();
      frame.key_count = bloom.key_count();
      frame.filter_bits = bloom.filter_bits();
      frame.filter_probes = bloom.filter_probes();
      filter = std::move(frame);
    }
    if (config_.keep_rows || keep_filter_) kept_filter = std::move(bloom);
  }
  format::Bytes().swap(filter_keys_);
  std::vector<uint64_t>().swap(filter_key_ends_);
  auto finished = encoder_.counting() ? std::move(encoder_).finish_counted(counted_filter)
                            : std::move(encoder_).finish_with_metadata(std::move(filter));
  if (!finished.has_value()) return std::unexpected(TableRuntimeError::build_format(finished.error()));
  format::table::ImmutableTableStreamingOutput output = std::move(finished).value();

  DecodedTableProperties properties;
  properties.first_key = output.first_key;
  properties.last_key = output.last_key;
  properties.row_count = output.row_count;
  properties.commit_min = output.commit_min;
  properties.commit_max = output.commit_max;
  properties.data_block_count = output.data_block_count;
  // Dropped bytes count all the same: the forwarded ones, then the tail.
  const uint64_t byte_count = output.forwarded_bytes + uint64_t{output.bytes.size()};
  std::optional<TableContentFingerprint> fingerprint;
  if (digest_) {
    // The tail is the rest of the file: hashed, it completes the digest of the whole.
    if (auto updated = digest_->update(output.bytes); !updated) {
      return std::unexpected(
          TableRuntimeError::source_read("table content digest failed", core::make_error_source(updated.error())));
    }
    auto digest = digest_->finish();
    if (!digest) {
      return std::unexpected(
          TableRuntimeError::source_read("table content digest failed", core::make_error_source(digest.error())));
    }
    MORVEX_ASSIGN_OR_RETURN(fingerprint, table_content_fingerprint_from_tail(forwarded_header_, output.forwarded_bytes,
                                                                             output.bytes, *digest));
  }
  // A build that forwarded its bytes keeps none of them.
  if (output.forwarded_bytes != 0) format::Bytes().swap(output.bytes);
  MORVEX_ASSIGN_OR_RETURN(TableRuntimeFacts facts, table_facts_from_decoded(std::move(identity_), byte_count, properties));
  return BuiltTableArtifact{std::move(output.bytes), std::move(facts), std::move(summary_), std::move(rows_),
                            std::move(kept_filter), std::move(fingerprint), output.metadata_resident_bytes, std::nullopt, {}};
}

}  // namespace morvex::storage::table
