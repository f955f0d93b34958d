// Encoding the level-0 tables of a flush: the table identity every flush
// output is named by (seed, branch, row count, commit range and a
// fingerprint of its end keys, so that equal contents give equal names), the
// builder settings, where a durable flush cuts a frozen memtable so that no
// output lies over too much of level 1, the whole-memtable artifact that the
// in-memory flush also uses, and wrapping an opened output as a branch-owned
// level-0 table.
//
// Pure functions over the values given; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_level_one_spans.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/format/byte_codec.h"
#include "storage/format/table/block_frame.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_key.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::lifecycle {

// Level-1 bytes lying wholly between two neighbouring memtable keys that make
// the second key a cut candidate.
inline constexpr uint64_t kFlushCutLevelOneBytes = uint64_t{32} << 20;
// Cuts kept per flush, so at most four outputs.
inline constexpr size_t kFlushMaxCutKeys = 3;
inline constexpr size_t kFlushFilterBitsPerKey = 10;
inline constexpr size_t kFlushRowsPerBlock = 256;
inline constexpr uint32_t kFlushDefaultDataBlockBytes = 16'384;

// FNV-1a 64 over first key, 0x1F, last key.
uint64_t flush_key_fingerprint(format::ByteSpan first_internal_key, format::ByteSpan last_internal_key);

// "<seed>-<branch id>-frozen-<rows>-<commit min>-<commit max>-<fingerprint as
// 16 hex digits>"; an identity the table engine refuses is LowerLayer
// table-runtime "table runtime failed".
LifecycleResult<table::TableIdentity> flush_table_identity(const FlushFrozenRequest& request, uint64_t row_count,
                                                           uint64_t commit_min, uint64_t commit_max,
                                                           format::ByteSpan first_internal_key,
                                                           format::ByteSpan last_internal_key);

// 10 filter bits per key, 256 rows per block, the configured block byte
// target (16,384 when none) and `codec`. A configured 0 is InvalidConfig
// "data_block_bytes": "table builder rejected the configured block byte target".
LifecycleResult<table::ImmutableTableBuilder> flush_table_builder(std::optional<uint32_t> data_block_bytes,
                                                                  format::table::TableBlockCodec codec);

// The physical keys at which the memtable's rows (internal-key order) are cut:
// at most three, the heaviest level-1 gaps of at least 32 MiB, ascending.
std::vector<table::TablePhysicalKeyBytes> flush_zone_cut_keys(std::span<const table::SharedTableRow> rows,
                                                              std::span<const branch::BranchLevelOneSpan> spans);
std::vector<table::TablePhysicalKeyBytes> flush_zone_cut_keys(const table::LentTableRows& rows,
                                                              std::span<const branch::BranchLevelOneSpan> spans);

// Frozen memtable `index` (newest first) encoded whole, named from its facts.
// MaintenanceTaskFailed "flush frozen index must exist" for an index past the list.
// Without `keep_bytes` the encoding is dropped as it is written (uncompressed
// only): the artifact has its facts, which count the bytes, and no bytes.
LifecycleResult<table::BuiltTableArtifact> build_frozen_artifact(std::span<const table::FrozenTable> frozen,
                                                                 const FlushFrozenRequest& request, size_t index,
                                                                 std::optional<uint32_t> data_block_bytes,
                                                                 format::table::TableBlockCodec codec,
                                                                 bool keep_bytes = true);

// The level-0 table of `branch_id` over an opened flush output; a refusal is
// wrapped as LowerLayer branch-runtime "branch runtime failed".
LifecycleResult<branch::BranchOwnedTable> branch_owned_table(const core::BranchId& branch_id,
                                                             const table::TableIdentity& identity,
                                                             table::ImmutableTableReader reader,
                                                             table::TableSummaryExtras summary);

}  // namespace morvex::storage::lifecycle
