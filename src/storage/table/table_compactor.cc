// The compaction run. Steps per row: count it, ask the policy, then decide
// the cuts before writing it. Both cuts yield while the row continues the
// physical key the output ended on, which keeps a key's versions together.
#include "storage/table/table_compactor.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/hex.h"
#include "core/saturating.h"
#include "storage/table/compaction_merge_cursor.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {
namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint64_t kSourceIdentitySeed = 0xa09e307a7f948acdULL;

void fnv_feed(uint64_t& hash, std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) {
    hash ^= byte;
    hash *= kFnvPrime;
  }
}

void fnv_feed_u64(uint64_t& hash, uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  fnv_feed(hash, bytes);
}

}  // namespace

uint64_t output_source_identity(std::span<const TableCompactionInput* const> inputs) {
  uint64_t hash = kSourceIdentitySeed;
  fnv_feed_u64(hash, inputs.size());
  for (const TableCompactionInput* input : inputs) {
    const std::string& id = input->id().str();
    fnv_feed_u64(hash, id.size());
    fnv_feed(hash, format::as_bytes(id));
  }
  return hash;
}

std::string compaction_output_identity_text(std::string_view prefix, uint64_t source_identity, uint64_t ordinal) {
  return std::string(prefix) + "-" + core::hex_u64(source_identity, 16) + "-" + core::hex_u64(ordinal, 8);
}

Result<void, TableRuntimeError> PendingCompactionOutput::push_row(const TableRowRef& row, uint64_t approximate_bytes,
                                                                  TableCompactionReport& report) {
  if (!builder_.has_value()) {
    if (outputs_ >= max_output_tables_) {
      return std::unexpected(TableRuntimeError::invalid_range("max_output_tables"));
    }
    MORVEX_ASSIGN_OR_RETURN(TableIdentity identity,
                            TableIdentity::create(compaction_output_identity_text(prefix_, source_identity_, outputs_)));
    MORVEX_ASSIGN_OR_RETURN(ImmutableTableStreamingBuilder builder, config_.begin_streaming(std::move(identity)));
    builder_.emplace(std::move(builder));
  }
  MORVEX_TRY(builder_->append_lent(row));
  versions_.push_back(row.commit_version.get());
  rows_ = core::saturating_add(rows_, 1);
  bytes_ = core::saturating_add(bytes_, approximate_bytes);
  report.peak_block_rows = std::max(report.peak_block_rows, builder_->peak_block_rows());
  return {};
}

Result<void, TableRuntimeError> PendingCompactionOutput::finish_current(TableCompactionOutputSink& sink,
                                                                        TableCompactionReport& report) {
  if (rows_ == 0) return {};
  if (!builder_.has_value()) return std::unexpected(TableRuntimeError::invalid_range("pending_compaction_output"));
  ImmutableTableStreamingBuilder builder = std::move(*builder_);
  builder_.reset();
  rows_ = 0;
  bytes_ = 0;
  std::vector<uint64_t> versions = std::exchange(versions_, {});
  MORVEX_ASSIGN_OR_RETURN(BuiltTableArtifact artifact, std::move(builder).finish());
  artifact.row_commit_versions = std::move(versions);
  report.output_bytes = core::saturating_add(report.output_bytes, artifact.facts.byte_count());
  MORVEX_TRY(sink(std::move(artifact)));
  outputs_ = core::saturating_add(outputs_, 1);
  report.output_tables = outputs_;
  report.output_cuts = outputs_ - 1;
  return {};
}

Result<TableCompactionReport, TableRuntimeError> TableCompactor::compact_inputs_into(
    std::string_view output_identity_prefix, std::span<const TableCompactionInput* const> inputs,
    TableCompactionPolicy& policy, TableCompactionOutputSink& sink) const {
  if (config.target_data_block_size == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("target_data_block_size", "must be nonzero"));
  }
  if (config.rows_per_block == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("rows_per_block", "must be nonzero"));
  }
  if (config.filter_bits_per_key.has_value() && *config.filter_bits_per_key == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("filter_bits_per_key", "must be nonzero"));
  }
  TableCompactionReport report;
  report.input_count = inputs.size();
  const uint64_t source_identity = output_source_identity(inputs);
  MORVEX_ASSIGN_OR_RETURN(TableCompactionMergeCursor walk, TableCompactionMergeCursor::create(inputs));
  // Checked after opening the inputs: an input that cannot be opened is the
  // more useful report.
  if (target_output_bytes == 0) {
    return std::unexpected(TableRuntimeError::invalid_config("target_output_bytes", "must be nonzero"));
  }

  // An output is cut near the target, and its encoding is smaller than the
  // rows' approximate bytes that the target counts: the target sizes it.
  ImmutableTableBuilder output_config = config;
  if (output_config.expected_table_bytes == 0) output_config.expected_table_bytes = target_output_bytes;
  PendingCompactionOutput pending(output_config, max_output_tables, output_identity_prefix, source_identity);
  std::optional<GrandparentCutTracker> tracker;
  if (cut_hints.has_value() && !cut_hints->boundaries().empty()) tracker.emplace(*cut_hints);
  std::optional<format::Bytes> previous_kept_key;

  // A policy that reads lent rows lets the walk hand on each row as its input
  // lends it: no row is built or copied before its encoding. An artifact that
  // keeps its rows builds them anyway, so that build takes the owned rows.
  const bool lend_rows = policy.decides_lent_rows() && !output_config.keep_rows;
  while (true) {
    const TableCompactionSourceCursor* selected = walk.selected_source();
    if (selected == nullptr) break;
    const TableCompactionSourceCursor& source = *selected;
    TableRowRef lent;
    const TableRowRef* row = nullptr;
    if (lend_rows) {
      row = source.cursor->current_ref();
    } else if (const TableRow* owned = source.cursor->current()) {
      lent = TableRowRef::of(*owned);
      row = &lent;
    }
    if (row == nullptr) break;
    const uint64_t ordinal = report.rows_read;
    report.rows_read = core::saturating_add(report.rows_read, 1);

    std::optional<std::span<const uint8_t>> previous;
    if (previous_kept_key.has_value()) previous = std::span<const uint8_t>(*previous_kept_key);
    const TableCompactionRowContext context{*source.id, source.source_index, source.rows_advanced, ordinal,
                                            previous};
    MORVEX_ASSIGN_OR_RETURN(TableCompactionDecision decision,
                            lend_rows ? policy.decide_lent(context, *row) : policy.decide(context, *row->owned));
    if (!decision.is_keep()) {
      report.record_drop(decision.reason());
      MORVEX_TRY(walk.advance());
      continue;
    }

    const std::span<const uint8_t> key = row->internal_key;
    const std::span<const uint8_t> p = key.size() > 8 ? key.first(key.size() - 8) : std::span<const uint8_t>();
    // What TableRow::approximate_bytes counts; an owned row's tombstone may carry a value the lent one hides.
    const uint64_t a = row->owned != nullptr ? row->owned->approximate_bytes()
                                             : TableRow::approximate_bytes_of(key.size(), row->value.size());
    // The physical key the open output ends on: that of the last kept row, which it holds.
    std::optional<std::span<const uint8_t>> last;
    if (pending.holds_rows() && previous_kept_key.has_value()) last = physical_key_part(*previous_kept_key);
    const bool continues_key = last.has_value() && equal_key_bytes(*last, p);

    const bool size_cut =
        pending.holds_rows() && core::saturating_add(pending.bytes(), a) > target_output_bytes && !continues_key;
    const bool grandparent_cut = tracker.has_value() && tracker->should_cut_before(p, pending.holds_rows(), last);
    if (size_cut || grandparent_cut) {
      MORVEX_TRY(pending.finish_current(sink, report));
      if (grandparent_cut) report.grandparent_cuts = core::saturating_add(report.grandparent_cuts, 1);
      if (tracker.has_value()) tracker->restart_output();
    }

    MORVEX_TRY(pending.push_row(*row, a, report));
    if (previous_kept_key.has_value()) {
      previous_kept_key->assign(key.begin(), key.end());
    } else {
      previous_kept_key.emplace(key.begin(), key.end());
    }
    report.rows_written = core::saturating_add(report.rows_written, 1);
    MORVEX_TRY(walk.advance());
  }
  MORVEX_TRY(pending.finish_current(sink, report));
  return report;
}

}  // namespace morvex::storage::table
