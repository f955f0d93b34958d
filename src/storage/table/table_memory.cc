/*
 * Read bodies over a memtable's shared rows, run while the caller holds the state's lock. Lookups
 * seek in the ordered rows and walk forward, skipping entries at or above the caller's sequence
 * limit, whereas the facts and the mark describe the whole live map without a limit. Results
 * either copy bytes and rows or lend a row that shares ownership of the state.
 */
#include "storage/table/table_memory.h"

#include "core/result.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::table {

namespace {
uint64_t saturating_inc(uint64_t v) { return v == UINT64_MAX ? v : v + 1; }
std::string opt(const std::optional<uint64_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }
std::string opt_key(const std::optional<std::vector<uint8_t>>& v) {
  return v ? "Some(" + bounded_hex_bytes(*v) + ")" : "None";
}
}  // namespace

std::string debug_string(const TableMemoryFacts& f) {
  return "TableMemoryFacts { commit_min: " + opt(f.commit_min) + ", commit_max: " + opt(f.commit_max) +
         ", first_key: " + opt_key(f.first_key) + ", last_key: " + opt_key(f.last_key) +
         ", row_count: " + std::to_string(f.row_count) + ", approximate_bytes: " + std::to_string(f.approximate_bytes) +
         " }";
}

TableMemoryFacts memory_facts(const TableMemoryData& data) {
  TableMemoryFacts facts;
  facts.commit_min = data.commit_min;
  facts.commit_max = data.commit_max;
  facts.row_count = data.rows.size();
  facts.approximate_bytes = data.approximate_bytes;
  // With no rows both keys stay unset. Otherwise the bytes are copied, so the facts do not point
  // into the rows once the lock is released.
  if (!data.rows.empty()) {
    const KeySpan first = data.rows.begin().key();
    const KeySpan last = data.rows.last().row.internal_key().span();
    facts.first_key = std::vector<uint8_t>(first.begin(), first.end());
    facts.last_key = std::vector<uint8_t>(last.begin(), last.end());
  }
  return facts;
}

TableMemoryMark memory_mark(const TableMemoryData& data) {
  return {data.commit_min, data.commit_max, data.approximate_bytes, data.next_sequence};
}

std::vector<SharedTableRow> visible_rows(const SharedTableMemoryState& state, const TableMemoryData& data,
                                         std::optional<uint64_t> limit) {
  std::vector<SharedTableRow> out;
  // Reserves for the full row count, an upper bound, since the limit may hide some entries.
  out.reserve(data.rows.size());
  for (const TableMemoryEntry& entry : data.rows)
    if (is_visible(entry, limit)) out.emplace_back(state, &entry.row);
  return out;
}

bool any_visible_row_at_or_below(const TableMemoryData& data, std::optional<uint64_t> limit, uint64_t version) {
  // With commit_min 7 and version 5 no row can qualify. With commit_min 3 the walk is still
  // needed, because the row at version 3 may be hidden by the limit.
  if (!data.commit_min || *data.commit_min > version) return false;
  for (const TableMemoryEntry& entry : data.rows)
    if (is_visible(entry, limit) && entry.row.row().commit_version.get() <= version) return true;
  return false;
}

bool contains_internal_key_in_rows(const TableMemoryData& data, std::optional<uint64_t> limit, KeySpan internal_key) {
  auto it = data.rows.find(internal_key);
  return it != data.rows.end() && is_visible(*it, limit);
}

std::vector<TableRow> physical_key_rows_in_rows(const TableMemoryData& data, std::optional<uint64_t> limit,
                                                const PhysicalKey& key) {
  // The newest possible version's suffix is eight zero bytes: the first
  // internal key of this physical key.
  std::vector<uint8_t> start = format::encode_internal_key(key, core::CommitVersion(UINT64_MAX));
  // Without the version suffix these bytes are shared by all versions of the key, which lie next
  // to each other in table order, so the first row lacking them ends the walk.
  KeySpan prefix = KeySpan(start).first(start.size() - format::kVersionSuffixBytes);
  std::vector<TableRow> out;
  for (auto it = data.rows.lower_bound(KeySpan(start)); it != data.rows.end(); ++it) {
    if (!starts_with_bytes(it.key(), prefix)) break;
    if (is_visible(*it, limit)) out.push_back(it->row);
  }
  return out;
}

TablePointSeek seek_physical_key_in_rows(const SharedTableMemoryState& state, const TableMemoryData& data,
                                         std::optional<uint64_t> limit, TablePreparedPointLookup& lookup) {
  lookup.record_probe();
  TablePointSeek out;
  // The filter holds every physical key ever inserted, so a miss proves absence and skips the
  // search. The probe is already counted by then, and examined stays 0.
  if (!data.key_filter.might_contain(lookup)) return out;
  KeySpan prefix = lookup.physical_key_bytes();
  for (auto it = data.rows.lower_bound(lookup.seek_key()); it != data.rows.end(); ++it) {
    if (!starts_with_bytes(it.key(), prefix)) break;
    // Hidden versions are passed over without being counted. Say versions 9, 7 and 4 exist, 9 is
    // hidden by the limit and the lookup admits only 4: 7 is examined and refused, 4 is returned,
    // and examined is 2.
    if (!is_visible(*it, limit)) continue;
    out.examined = saturating_inc(out.examined);
    if (lookup.admits(it->row.row())) {
      out.row = SharedTableRow(state, &it->row);
      return out;
    }
  }
  return out;
}

TableInternalKeyBytes canonical_fact_key(std::span<const uint8_t> key) {
  auto canonical = TableInternalKeyBytes::from_canonical_bytes({key.begin(), key.end()});
  MORVEX_CHECK(canonical.has_value(), "memory table facts store canonical internal keys");
  return std::move(canonical).value();
}

}  // namespace morvex::storage::table
