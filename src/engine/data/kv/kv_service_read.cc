// The read half of the KV service: point and batch reads, history, listings
// (whole, and paged by an exclusive cursor in bounded chunks), range scans,
// counts and samples. Deletion markers are filtered on the row flag before
// anything is decoded, and never use up a limit.
#include <algorithm>

#include "engine/data/kv/kv_service.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::kv {

namespace {

using persistence::PersistenceReadRow;

// Bounds on the rows one bounded `scan_range` read asks for: a limit of 10 still asks for 64, and
// a limit of 10000 starts with 4096. The lower bound also caps what is reserved up front.
constexpr uint64_t kMinScanChunk = 64;
constexpr uint64_t kMaxScanChunk = 4096;

// Moves the value out of the row, so call it once per row and only after the deletion marker
// check: a live row with no value is reported as data loss, not as an absent key.
EngineResult<KvValue> row_value(PersistenceReadRow& row) {
  if (!row.value) {
    return std::unexpected(EngineError::build(engine_codes::kDataLossKvValue, "stored KV row is missing a value"));
  }
  return std::move(*row.value);
}

// The size test must come first: it keeps `std::equal` from reading past the end of a key shorter
// than the prefix. An empty prefix matches every key.
bool starts_with(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

EngineResult<KvKey> KvService::decode_key(const PersistenceReadRow& row) const {
  // A key that ends right after the space frame is an empty user key.
  if (row.key.size() == 4 + view_.space().as_str().size() && row.key == row_key({})) {
    // `create` refuses the empty vector, so such a row surfaces as the empty-key error instead of
    // a key.
    return KvKey::create(std::vector<uint8_t>{});
  }
  MORVEX_ASSIGN_OR_RETURN(
      auto rest, persistence::decode_user_key(view_.space().as_str(), persistence::RowTag::Kv, row.key,
                                              engine_codes::kDataLossKvKey,
                                              "stored KV row key is not valid for the selected product space"));
  // The key gets its own copy of the bytes and can outlive the row. A remainder of no bytes is
  // refused here too.
  return KvKey::create(rest);
}

EngineResult<KvScanRow> KvService::scan_row_from_row(PersistenceReadRow row) const {
  // The key is decoded first, so a row with both a bad key and a missing value reports the key
  // error.
  MORVEX_ASSIGN_OR_RETURN(KvKey key, decode_key(row));
  MORVEX_ASSIGN_OR_RETURN(KvValue value, row_value(row));
  return KvScanRow{std::move(key), std::move(value), core::CommitVersion(row.commit_version),
                   core::Timestamp(row.commit_timestamp)};
}

EngineResult<std::vector<PersistenceReadRow>> KvService::scan_prefix_rows(const branch::BranchCatalogRecord& record,
                                                                          const std::optional<RowKey>& prefix,
                                                                          const ReadSelector& selector) const {
  // No prefix and an empty prefix give the same row key, the bare space frame, so both cover the
  // whole space. Deletion markers are still among the rows returned, and each caller has to drop
  // them.
  RowKey scan_prefix = row_key(prefix ? std::span<const uint8_t>(*prefix) : std::span<const uint8_t>());
  return view_.persistence().scan_prefix_inner(record.storage_branch_id, persistence::RowClass::Kv, scan_prefix,
                                               selector, std::nullopt, std::nullopt);
}

// --- point reads ---

EngineResult<std::optional<KvVersionedValue>> KvService::get_versioned_with_selector(
    const KvKey& key, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  return get_from(record, key, selector);
}

EngineResult<std::optional<KvVersionedValue>> KvService::get_from(const branch::BranchCatalogRecord& record,
                                                                   const KvKey& key,
                                                                   const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(row_address(record, row_key(key.bytes())), selector));
  // A key never written and a deleted key give the same answer, an empty optional; only
  // `get_versions` tells them apart.
  if (!row || row->tombstone) return std::optional<KvVersionedValue>();
  MORVEX_ASSIGN_OR_RETURN(KvValue value, row_value(*row));
  return std::optional<KvVersionedValue>(
      KvVersionedValue{std::move(value), core::CommitVersion(row->commit_version), core::Timestamp(row->commit_timestamp)});
}

EngineResult<std::optional<KvVersionedValue>> KvService::get_versioned(const KvKey& key) const {
  return get_versioned_with_selector(key, read_latest());
}

EngineResult<std::optional<KvVersionedValue>> KvService::get_versioned_at(const KvKey& key, core::Timestamp at) const {
  return get_versioned_with_selector(key, read_at_timestamp(at));
}

EngineResult<bool> KvService::exists(const KvKey& key) const {
  // This goes through the full value read, so a live row without a value is an error here, while
  // `batch_exists` looks at the row flag alone and answers true.
  MORVEX_ASSIGN_OR_RETURN(auto value, get_versioned(key));
  return value.has_value();
}

EngineResult<std::optional<std::vector<KvHistoryRow>>> KvService::get_versions(const KvKey& key) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, view_.persistence().read_history(row_address(record, row_key(key.bytes())), true));
  // A key that was written and later deleted still has rows, so it gets a history that includes
  // its marker, not an absent result.
  if (rows.empty()) return std::optional<std::vector<KvHistoryRow>>();
  std::vector<KvHistoryRow> history;
  // Runs parallel to `history`: entry i of both comes from the same row, which is what lets the
  // commit instants be matched back by index below.
  std::vector<uint64_t> versions;
  history.reserve(rows.size());
  versions.reserve(rows.size());
  for (auto& row : rows) {
    KvHistoryRow entry{.value = std::nullopt,
                       .tombstone = row.tombstone,
                       .version = core::CommitVersion(row.commit_version),
                       .timestamp = core::Timestamp(row.commit_timestamp),
                       .committed_at = std::nullopt};
    // A marker keeps its empty value; calling `row_value` on it would turn an ordinary deletion
    // into a data loss error.
    if (!row.tombstone) {
      MORVEX_ASSIGN_OR_RETURN(entry.value, row_value(row));
    }
    versions.push_back(row.commit_version);
    history.push_back(std::move(entry));
  }
  MORVEX_ASSIGN_OR_RETURN(auto instants,
                          view_.persistence().committed_at_for_versions(record.storage_branch_id, versions));
  // Bounded by both sizes: if fewer instants come back than versions were asked for, the remaining
  // entries keep an absent `committed_at`.
  for (size_t i = 0; i < history.size() && i < instants.size(); ++i) {
    if (instants[i]) history[i].committed_at = core::Timestamp(*instants[i]);
  }
  return std::optional<std::vector<KvHistoryRow>>(std::move(history));
}

// One branch lookup serves the whole batch, then each key is read on its own, so slot i answers
// keys[i]. A repeated key is simply read again, and the first failed read fails the whole call.
EngineResult<std::vector<std::optional<KvVersionedValue>>> KvService::batch_get(std::span<const KvKey> keys) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  std::vector<std::optional<KvVersionedValue>> values;
  values.reserve(keys.size());
  for (const auto& key : keys) {
    MORVEX_ASSIGN_OR_RETURN(auto row, read_latest_row(record, row_key(key.bytes())));
    if (!row || row->tombstone) {
      // An empty slot holds the place of a missing or deleted key; skipping it would shift the
      // answers of the keys after it.
      values.emplace_back();
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(KvValue value, row_value(*row));
    values.push_back(KvVersionedValue{std::move(value), core::CommitVersion(row->commit_version),
                                      core::Timestamp(row->commit_timestamp)});
  }
  return values;
}

EngineResult<std::vector<bool>> KvService::batch_exists(std::span<const KvKey> keys) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  std::vector<bool> present;
  present.reserve(keys.size());
  for (const auto& key : keys) {
    MORVEX_ASSIGN_OR_RETURN(auto row, read_latest_row(record, row_key(key.bytes())));
    present.push_back(row && !row->tombstone);
  }
  return present;
}

// --- listings ---

EngineResult<std::vector<KvKey>> KvService::list_with_selector(const std::optional<RowKey>& prefix,
                                                               const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_prefix_rows(record, prefix, selector));
  std::vector<KvKey> keys;
  for (const auto& row : rows) {
    // Dropped before decoding, so a marker whose key does not decode cannot fail the listing.
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(KvKey key, decode_key(row));
    keys.push_back(std::move(key));
  }
  return keys;
}

EngineResult<std::vector<KvKey>> KvService::list(const std::optional<RowKey>& prefix) const {
  return list_with_selector(prefix, read_latest());
}

EngineResult<std::vector<KvKey>> KvService::list_at(const std::optional<RowKey>& prefix, core::Timestamp at) const {
  return list_with_selector(prefix, read_at_timestamp(at));
}

EngineResult<KvListPage> KvService::list_page_with_selector(const std::optional<RowKey>& prefix,
                                                            const std::optional<KvKey>& cursor, uint64_t limit,
                                                            const ReadSelector& selector) const {
  // Answers before the branch lookup, so a zero limit succeeds with an empty last page whatever
  // state the branch is in.
  if (limit == 0) return KvListPage{};
  // The extra key only proves that another page exists. With limit 2 and keys a, b, c, the scan
  // returns all three; the page keeps a and b, with cursor b. The next call returns c alone, with
  // no cursor and `has_more` false.
  MORVEX_ASSIGN_OR_RETURN(auto keys, scan_keys_after_cursor(prefix, cursor, one_more(limit), selector));
  KvListPage page;
  if (keys.size() > limit) {
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(limit), keys.end());
    // Copied from the last key kept, not the extra one, and before `keys` is moved into the page.
    // Since cursors are exclusive, the dropped key opens the next page.
    page.cursor = keys.back();
    page.has_more = true;
  }
  page.keys = std::move(keys);
  return page;
}

EngineResult<KvListPage> KvService::list_page(const std::optional<RowKey>& prefix, const std::optional<KvKey>& cursor,
                                              uint64_t limit) const {
  return list_page_with_selector(prefix, cursor, limit, read_latest());
}

EngineResult<KvListPage> KvService::list_at_page(const std::optional<RowKey>& prefix,
                                                 const std::optional<KvKey>& cursor, uint64_t limit,
                                                 core::Timestamp at) const {
  return list_page_with_selector(prefix, cursor, limit, read_at_timestamp(at));
}

EngineResult<std::vector<KvKey>> KvService::scan_keys_after_cursor(const std::optional<RowKey>& prefix,
                                                                   const std::optional<KvKey>& cursor, uint64_t want,
                                                                   const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  const RowKey scan_prefix = row_key(prefix ? std::span<const uint8_t>(*prefix) : std::span<const uint8_t>());
  const RowKey end = persistence::next_prefix(scan_prefix);
  // The cursor's own row is inside the scanned range; the comparison in the loop drops it.
  RowKey start = cursor ? row_key(cursor->bytes()) : scan_prefix;
  // A cursor that sorts before the prefix would begin the scan on keys outside it, so the start is
  // raised to the prefix. A cursor past the range leaves `start < end` false and the result empty.
  if (start < scan_prefix) start = scan_prefix;
  std::vector<KvKey> keys;
  // Reserve by what a chunk can return, never by `want` alone: it may be huge.
  keys.reserve(static_cast<size_t>(std::min<uint64_t>(want, kMinScanChunk)));
  // One read may not be enough, because markers and the cursor's row take up places in a chunk
  // without adding a key.
  while (keys.size() < want && start < end) {
    // The spare place makes up for the cursor's row. With want 3, the first read asks for 4 rows;
    // if they are the cursor, b, a marker and d, two keys are kept and the next read asks for 2
    // rows after d.
    const uint64_t chunk = one_more(want - keys.size());
    MORVEX_ASSIGN_OR_RETURN(auto rows, view_.persistence().scan_range(record.storage_branch_id,
                                                                       persistence::RowClass::Kv, start, end,
                                                                       selector, chunk));
    // Nothing is left in the range. This test also guards `rows.back()` below, which needs at
    // least one row.
    if (rows.empty()) break;
    for (const auto& row : rows) {
      // The spare row can be a live key beyond `want`, and it must not be added.
      if (keys.size() >= want) break;
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(KvKey key, decode_key(row));
      if (cursor && !(*cursor < key)) continue;
      if (prefix && !starts_with(key.bytes(), *prefix)) continue;
      keys.push_back(std::move(key));
    }
    // Resumes after the last row read, even if it was a marker, so every round moves forward and
    // no row is seen twice.
    start = persistence::exclusive_after_key(rows.back().key);
  }
  return keys;
}

// --- scans, counts, samples ---

EngineResult<std::vector<KvScanRow>> KvService::scan(const std::optional<KvKey>& start,
                                                     std::optional<uint64_t> limit) const {
  return scan_range(start, std::nullopt, limit);
}

EngineResult<std::vector<KvScanRow>> KvService::scan_range(const std::optional<KvKey>& start_key,
                                                           const std::optional<KvKey>& end_key,
                                                           std::optional<uint64_t> limit) const {
  // As with pages, a zero limit returns before the branch is looked up.
  if (limit && *limit == 0) return std::vector<KvScanRow>{};
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  RowKey start = row_key(start_key ? std::span<const uint8_t>(start_key->bytes()) : std::span<const uint8_t>());
  // Without an end key the range stops where the space's own prefix ends, so the scan does not run
  // on into rows of other spaces.
  const RowKey end = end_key ? row_key(end_key->bytes()) : persistence::next_prefix(row_key({}));
  std::vector<KvScanRow> out;
  // Equal or reversed bounds, such as start b and end b, are an empty range and not an error.
  if (!(start < end)) return out;
  auto& store = view_.persistence();
  // With no limit the whole range comes back in a single read; the chunked loop below serves
  // limited scans only.
  if (!limit) {
    MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_range(record.storage_branch_id, persistence::RowClass::Kv, start,
                                                        end, read_latest(), std::nullopt));
    for (auto& row : rows) {
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto scanned, scan_row_from_row(std::move(row)));
      out.push_back(std::move(scanned));
    }
    return out;
  }
  const uint64_t n = *limit;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, kMinScanChunk)));
  while (out.size() < n && start < end) {
    // With limit 100 the first read asks for 100 rows; if 30 are markers, 70 are kept and the next
    // read asks for 64, not 30. The check on `out.size()` in the loop stops at exactly 100.
    const uint64_t chunk = std::clamp<uint64_t>(n - out.size(), kMinScanChunk, kMaxScanChunk);
    MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_range(record.storage_branch_id, persistence::RowClass::Kv, start,
                                                        end, read_latest(), chunk));
    if (rows.empty()) break;
    // Copied now because the loop below moves rows out, after which the last row's key could no
    // longer be relied on.
    RowKey last = rows.back().key;
    for (auto& row : rows) {
      if (out.size() >= n) break;
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto scanned, scan_row_from_row(std::move(row)));
      out.push_back(std::move(scanned));
    }
    start = persistence::exclusive_after_key(last);
  }
  return out;
}

EngineResult<void> KvService::scan_each(const std::function<bool(const KvScanRowView&)>& visit) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  const RowKey prefix = row_key({});
  // The callback can only answer whether to go on, so a decoding error is parked here, the read is
  // stopped with false, and the error is returned once the read is over.
  std::optional<EngineError> failed;
  MORVEX_TRY(view_.persistence().scan_prefix_each(
      record.storage_branch_id, persistence::RowClass::Kv, prefix, read_latest(),
      [&](const persistence::PersistenceReadRowView& row) {
        if (row.tombstone) return true;
        // The key as decode_key reads it: a row key that is the bare frame,
        // or that decodes to nothing, is an empty key, which no KvKey holds.
        std::span<const uint8_t> user_key;
        // For the bare frame the decoding is skipped and `user_key` stays empty, which the
        // emptiness test below turns into an error.
        if (row.key.size() != prefix.size() || !std::equal(row.key.begin(), row.key.end(), prefix.begin())) {
          auto rest = persistence::decode_user_key(view_.space().as_str(), persistence::RowTag::Kv, row.key,
                                                   engine_codes::kDataLossKvKey,
                                                   "stored KV row key is not valid for the selected product space");
          if (!rest) {
            failed = std::move(rest).error();
            return false;
          }
          user_key = *rest;
        }
        if (user_key.empty()) {
          // Creating a key from no bytes always fails, so taking `error()` is valid and yields the
          // same error `decode_key` gives.
          failed = KvKey::create(std::vector<uint8_t>{}).error();
          return false;
        }
        // The visitor's answer is passed straight on: its false ends the read without setting
        // `failed`, so an early stop still counts as success.
        return visit(KvScanRowView{user_key, row.value, core::CommitVersion(row.commit_version),
                                   core::Timestamp(row.commit_timestamp)});
      }));
  // An error from the read itself has already returned above; this one covers rows that were read
  // but did not decode.
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

EngineResult<uint64_t> KvService::count_with_selector(const std::optional<RowKey>& prefix,
                                                      const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_prefix_rows(record, prefix, selector));
  // Keys are not decoded here, so a live row with an undecodable key is counted, although listing
  // the same prefix would fail on it.
  return static_cast<uint64_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.tombstone; }));
}

EngineResult<uint64_t> KvService::count(const std::optional<RowKey>& prefix) const {
  return count_with_selector(prefix, read_latest());
}

EngineResult<uint64_t> KvService::count_at(const std::optional<RowKey>& prefix, core::Timestamp at) const {
  return count_with_selector(prefix, read_at_timestamp(at));
}

EngineResult<KvSample> KvService::sample(const std::optional<RowKey>& prefix, uint64_t n) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_prefix_rows(record, prefix, read_latest()));
  // Markers have to go before positions are chosen, since the positions index this vector of live
  // rows. Every live row under the prefix is decoded and held, however small `n` is.
  std::vector<KvScanRow> live;
  for (auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto scanned, scan_row_from_row(std::move(row)));
    live.push_back(std::move(scanned));
  }
  // The total is the number of live rows under the prefix, not the number of items sampled.
  KvSample sample{.items = {}, .total = live.size()};
  // Each chosen row is moved out of `live`, so the loop relies on positions that are distinct and
  // below `live.size()`.
  for (uint64_t position : sample_positions(live.size(), n)) sample.items.push_back(std::move(live[position]));
  return sample;
}

}  // namespace morvex::engine::data::kv
