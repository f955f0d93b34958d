// Flush table naming, builder settings, cut keys and the whole-memtable artifact.
#include "storage/lifecycle/rewrite/flush_artifact.h"

#include <algorithm>

#include "core/saturating.h"
#include "core/hex.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/lifecycle/rewrite/flush_errors.h"

namespace morvex::storage::lifecycle {

namespace {

// These are the 64-bit FNV-1a constants. The fingerprint becomes part of table names, so changing
// a constant or the separator would give the same rows a different name.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint8_t kFingerprintSeparator = 0x1F;

// Takes the running hash as an argument so that several byte runs can be chained into one value.
// The multiplication may wrap, which is well defined for unsigned integers.
uint64_t fnv1a(uint64_t hash, format::ByteSpan bytes) {
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= kFnvPrime;
  }
  return hash;
}

bool key_less(format::ByteSpan a, format::ByteSpan b) { return table::compare_key_bytes(a, b) < 0; }

}  // namespace

uint64_t flush_key_fingerprint(format::ByteSpan first_internal_key, format::ByteSpan last_internal_key) {
  uint64_t hash = fnv1a(kFnvOffsetBasis, first_internal_key);
  // The separator makes the boundary between the two keys count: without it, the pair ab and c
  // would hash like a and bc.
  hash = fnv1a(hash, format::ByteSpan(&kFingerprintSeparator, 1));
  return fnv1a(hash, last_internal_key);
}

// The name depends only on the request and the facts passed in, so flushing the same rows again
// under the same seed and branch gives the same name. With seed s, branch text b, 3 rows and
// commits 10 to 12 it reads s-b-frozen-3-10-12- followed by the fingerprint.
LifecycleResult<table::TableIdentity> flush_table_identity(const FlushFrozenRequest& request, uint64_t row_count,
                                                           uint64_t commit_min, uint64_t commit_max,
                                                           format::ByteSpan first_internal_key,
                                                           format::ByteSpan last_internal_key) {
  const std::string fingerprint = core::hex_u64(flush_key_fingerprint(first_internal_key, last_internal_key), 16);
  std::string text = request.table_identity_seed + "-" + core::to_string(request.branch_id) + "-frozen-" +
                     std::to_string(row_count) + "-" + std::to_string(commit_min) + "-" +
                     std::to_string(commit_max) + "-" + fingerprint;
  auto identity = table::TableIdentity::create(std::move(text));
  if (!identity) return std::unexpected(flush_table_error(std::move(identity).error()));
  return std::move(*identity);
}

LifecycleResult<table::ImmutableTableBuilder> flush_table_builder(std::optional<uint32_t> data_block_bytes,
                                                                  format::table::TableBlockCodec codec) {
  // Only an explicit zero is refused; an absent size falls back to kFlushDefaultDataBlockBytes
  // below.
  if (data_block_bytes && *data_block_bytes == 0) {
    return std::unexpected(LifecycleError::invalid_config(
        "data_block_bytes", "table builder rejected the configured block byte target"));
  }
  table::ImmutableTableBuilder builder;
  builder.filter_bits_per_key = kFlushFilterBitsPerKey;
  builder.rows_per_block = kFlushRowsPerBlock;
  builder.target_data_block_size = data_block_bytes.value_or(kFlushDefaultDataBlockBytes);
  builder.codec = codec;
  return builder;
}

namespace {

// The zone cuts over `count` rows whose physical keys `physical_key_at(r)` gives.
template <typename PhysicalKeyAt>
std::vector<table::TablePhysicalKeyBytes> zone_cut_keys(size_t count, const PhysicalKeyAt& physical_key_at,
                                                        std::span<const branch::BranchLevelOneSpan> spans) {
  // Walks the rows once and weighs the spans that fit wholly into the gap between each two
  // distinct neighbouring keys. Rows must be in physical key order, with versions of one key side
  // by side, and the spans in key order too. Neither i nor j ever moves back, so no span is
  // searched again from the start.
  std::vector<table::TablePhysicalKeyBytes> cuts;
  if (spans.empty() || count == 0) return cuts;

  struct Candidate {
    // This is a view of the row's key, so the bytes returned by physical_key_at must stay in place
    // until the cuts are copied out at the end.
    format::ByteSpan key;
    uint64_t weight;
  };
  std::vector<Candidate> candidates;
  format::ByteSpan previous = physical_key_at(0);
  size_t i = 0;  // first span not starting at or before the previous key
  size_t zone_start = 0;
  for (size_t r = 1; r < count; ++r) {
    const format::ByteSpan key = physical_key_at(r);
    if (!key_less(previous, key)) continue;  // another version of the previous key
    while (i < spans.size() && !key_less(previous, spans[i].first_physical_key.span())) ++i;
    // With keys b, k and z and spans a-c, d-f, g-h and m-n, the gap from b to k holds d-f and g-h,
    // since a-c starts before b. The gap from k to z then holds m-n.
    size_t j = std::max(zone_start, i);
    while (j < spans.size() && key_less(spans[j].last_physical_key.span(), key)) ++j;
    if (j > i) {
      // Spans i..j-1 lie wholly between the two neighbouring memtable keys.
      uint64_t weight = 0;
      for (size_t s = i; s < j; ++s) weight = core::saturating_add(weight, spans[s].byte_count);
      // The candidate is the first key after the gap; gaps lighter than the threshold offer none.
      if (weight >= kFlushCutLevelOneBytes) candidates.push_back(Candidate{key, weight});
    }
    zone_start = j;
    previous = key;
  }
  // The heaviest gaps come first so that the limit below drops the lightest. Comparing keys on
  // equal weights favours the smaller key.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return key_less(a.key, b.key);
  });
  if (candidates.size() > kFlushMaxCutKeys) candidates.resize(kFlushMaxCutKeys);
  // Ranking by weight has mixed up the keys, so the survivors are sorted again to return the cuts
  // in ascending order.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return key_less(a.key, b.key); });
  // Each cut gets its own copy of the key and so does not depend on the rows after the return.
  for (const auto& c : candidates) cuts.emplace_back(std::vector<uint8_t>(c.key.begin(), c.key.end()));
  return cuts;
}

}  // namespace

std::vector<table::TablePhysicalKeyBytes> flush_zone_cut_keys(std::span<const table::SharedTableRow> rows,
                                                              std::span<const branch::BranchLevelOneSpan> spans) {
  // Both overloads feed the same walk, so shared and lent rows with the same physical keys get the
  // same cuts.
  return zone_cut_keys(
      rows.size(), [&](size_t r) { return format::ByteSpan(rows[r]->internal_key().physical_part()); }, spans);
}

std::vector<table::TablePhysicalKeyBytes> flush_zone_cut_keys(const table::LentTableRows& rows,
                                                              std::span<const branch::BranchLevelOneSpan> spans) {
  return zone_cut_keys(
      rows.size(), [&](size_t r) { return format::ByteSpan(table::physical_key_part(rows.internal_key(r))); }, spans);
}

LifecycleResult<table::BuiltTableArtifact> build_frozen_artifact(std::span<const table::FrozenTable> frozen,
                                                                 const FlushFrozenRequest& request, size_t index,
                                                                 std::optional<uint32_t> data_block_bytes,
                                                                 format::table::TableBlockCodec codec,
                                                                 bool keep_bytes) {
  if (index >= frozen.size()) {
    return std::unexpected(LifecycleError::maintenance_task_failed("flush frozen index must exist"));
  }
  const table::FrozenTable& memtable = frozen[index];
  const table::TableMemoryFacts& facts = memtable.facts();
  const std::vector<uint8_t> none;
  // Absent commit bounds count as 0 and absent keys as empty bytes, so a name can still be formed.
  MORVEX_ASSIGN_OR_RETURN(auto identity,
                          flush_table_identity(request, facts.row_count, facts.commit_min.value_or(0),
                                               facts.commit_max.value_or(0), facts.first_key.value_or(none),
                                               facts.last_key.value_or(none)));
  MORVEX_ASSIGN_OR_RETURN(auto builder, flush_table_builder(data_block_bytes, codec));
  builder.keep_bytes = keep_bytes;
  // The in-memory table serves the memtable's own rows: no copy of each.
  builder.lend_frozen_rows = !keep_bytes;
  // A flush that drops its bytes works the table's fingerprint out only when
  // something asks (see prepare_cache_flush_with_budget).
  builder.hash_dropped_bytes = false;
  auto artifact = builder.build_from_frozen(std::move(identity), memtable);
  if (!artifact) return std::unexpected(flush_table_error(std::move(artifact).error()));
  return std::move(*artifact);
}

LifecycleResult<branch::BranchOwnedTable> branch_owned_table(const core::BranchId& branch_id,
                                                             const table::TableIdentity& identity,
                                                             table::ImmutableTableReader reader,
                                                             table::TableSummaryExtras summary) {
  // The descriptor has to come first: it reads reader.facts(), and the reader is moved into the
  // table in the next step.
  auto descriptor = branch::BranchTableDescriptor::create(identity.str(), reader.facts(), 0);
  if (!descriptor) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(descriptor).error()));
  auto table = branch::BranchOwnedTable::new_with_materialization_layer(
      branch_id, std::move(*descriptor), std::move(reader), std::move(summary), std::nullopt);
  if (!table) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(table).error()));
  return std::move(*table);
}

}  // namespace morvex::storage::lifecycle
