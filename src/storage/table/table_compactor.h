// The compaction merge: walks several input tables in internal-key order,
// asks a row policy about every row, writes the kept rows into new tables and
// cuts an output when it would grow past `target_output_bytes` or when it has
// covered too many bytes of the level below (grandparent cut hints). All kept
// versions of one physical key land in the same output, so outputs cover
// disjoint physical-key ranges.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.h"
#include "storage/format/byte_codec.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/compaction_cut_hints.h"
#include "storage/table/compaction_input.h"
#include "storage/table/compaction_policy.h"
#include "storage/table/compaction_report.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

// Takes each finished output; may refuse it (the run then ends with the error).
using TableCompactionOutputSink = std::function<Result<void, TableRuntimeError>(BuiltTableArtifact)>;

// A 64-bit FNV-1a over the inputs' identities (count and each length-prefixed
// id), seeded apart from the plain offset basis. Equal inputs in equal order,
// as in a retried run, always give the same value, and so the same output names.
uint64_t output_source_identity(std::span<const TableCompactionInput* const> inputs);

// "{prefix}-{source identity, 16 hex digits}-{ordinal, 8 hex digits}".
std::string compaction_output_identity_text(std::string_view prefix, uint64_t source_identity, uint64_t ordinal);

// The output being written by one run; owned by that run.
class PendingCompactionOutput {
 public:
  PendingCompactionOutput(const ImmutableTableBuilder& config, uint64_t max_output_tables,
                          std::string_view output_identity_prefix, uint64_t source_identity)
      : config_(config), max_output_tables_(max_output_tables), prefix_(output_identity_prefix),
        source_identity_(source_identity) {}

  // Opens the next output if none is open, then appends the row to it.
  // The row is lent; the builder encodes it in place.
  Result<void, TableRuntimeError> push_row(const TableRowRef& row, uint64_t approximate_bytes,
                                           TableCompactionReport& report);
  // Finishes the open output, if it holds rows, and hands it to the sink.
  Result<void, TableRuntimeError> finish_current(TableCompactionOutputSink& sink, TableCompactionReport& report);

  bool holds_rows() const { return rows_ > 0; }
  uint64_t bytes() const { return bytes_; }
  uint64_t outputs() const { return outputs_; }

 private:
  ImmutableTableBuilder config_;
  uint64_t max_output_tables_;
  std::string_view prefix_;
  uint64_t source_identity_;
  std::optional<ImmutableTableStreamingBuilder> builder_;
  // The open output's rows' commit versions, handed on with its artifact.
  std::vector<uint64_t> versions_;
  uint64_t rows_ = 0;
  uint64_t bytes_ = 0;
  uint64_t outputs_ = 0;
};

// A plain value made per compaction; one `compact_inputs_into` call is one
// run, single-threaded on the caller's thread. Parallel subcompactions use one
// compactor, policy, sink and report each and add the reports up afterwards.
struct TableCompactor {
  ImmutableTableBuilder config;
  std::optional<CompactionOutputCutHints> cut_hints;
  // Size, in rows' approximate bytes, at which an output is closed; nonzero.
  uint64_t target_output_bytes = 0;
  uint64_t max_output_tables = 0;

  TableCompactor with_output_cut_hints(CompactionOutputCutHints hints) && {
    cut_hints = std::move(hints);
    return std::move(*this);
  }

  // Inputs are borrowed, in order. Outputs the sink accepted before a failure
  // are not recalled.
  Result<TableCompactionReport, TableRuntimeError> compact_inputs_into(
      std::string_view output_identity_prefix, std::span<const TableCompactionInput* const> inputs,
      TableCompactionPolicy& policy, TableCompactionOutputSink& sink) const;
};

}  // namespace morvex::storage::table
