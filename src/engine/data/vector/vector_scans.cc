// The vector reads that walk a whole collection: ordered scans of entries,
// key pages after a cursor, counts and evenly spread samples. A collection's
// rows lie in one key range (its entry prefix up to the next prefix), so
// storage hands them over in vector key order. Delete markers are dropped on
// their flag before anything is decoded and never use up a limit.
#include <algorithm>

#include "engine/data/vector/vector_scans.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::vector {

namespace vector_scan_batches {

// Bounds of one storage read: small enough to keep memory flat, large enough
// that a few delete markers or skipped keys cost no extra round.
constexpr uint64_t kMinBatchRows = 64;
constexpr uint64_t kMaxBatchRows = 4096;

// The length test comes first because std::equal reads as many bytes from `text` as `prefix` has.
// An empty prefix matches every text.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

}  // namespace vector_scan_batches

// Turns one stored row into an entry carrying the commit version and timestamp of that row. It
// doesn't look at the delete flag, so callers drop tombstones before calling it.
EngineResult<VectorVersionedEntry> VectorScans::scan_entry_from_row(const VectorCollectionName& collection,
                                                                    const persistence::PersistenceReadRow& row) const {
  // The range already confines the row to `collection`; the key's own
  // collection name is only checked for being well formed.
  MORVEX_ASSIGN_OR_RETURN(auto decoded, persistence::decode_vector_key(store_.space(), row.key));
  // The collection comes from the caller and the key from the row's own key bytes; these two are
  // the identity the stored value is read under.
  MORVEX_ASSIGN_OR_RETURN(auto entry, store_.entry_from_row(collection, decoded.key, row));
  return VectorVersionedEntry{std::move(entry), core::CommitVersion(row.commit_version),
                              core::Timestamp(row.commit_timestamp)};
}

// Without a limit the whole range is read at once; with one the work goes to scan_range_limited. A
// live row that fails to decode fails the whole scan, so no partial list is returned.
EngineResult<std::vector<VectorVersionedEntry>> VectorScans::scan(const VectorCollectionName& collection,
                                                                  const std::optional<VectorKey>& start,
                                                                  std::optional<uint64_t> limit) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  // Runs before the zero-limit return below, so a collection that fails this check is an error
  // even when no entries were asked for.
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, read_latest()));
  std::vector<VectorVersionedEntry> entries;
  if (limit && *limit == 0) return entries;
  const auto prefix = persistence::encode_vector_collection_entry_prefix(store_.space(), collection);
  // The start key need not exist: its encoding is only a lower bound, and the scan begins at the
  // first row at or after it.
  auto from = start ? persistence::encode_vector_key(store_.space(), collection, *start) : prefix;
  const auto end = persistence::next_prefix(prefix);
  // An empty or inverted range has nothing to give, so storage is not asked.
  if (!(from < end)) return entries;
  if (limit) return scan_range_limited(record, collection, std::move(from), end, *limit);
  MORVEX_ASSIGN_OR_RETURN(auto rows,
                          store_.persistence().scan_range(record.storage_branch_id, persistence::RowClass::Vector,
                                                          std::move(from), end, read_latest(), std::nullopt));
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto entry, scan_entry_from_row(collection, row));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Reads batch after batch until `limit` live entries are found or the range runs out. `start` is
// taken by value because it serves as the moving position.
EngineResult<std::vector<VectorVersionedEntry>> VectorScans::scan_range_limited(
    const branch::BranchCatalogRecord& record, const VectorCollectionName& collection, storage::format::Bytes start,
    const storage::format::Bytes& end, uint64_t limit) const {
  using namespace vector_scan_batches;
  std::vector<VectorVersionedEntry> entries;
  // Reserve by what one batch can bring, never by `limit` alone: it may be huge.
  entries.reserve(static_cast<size_t>(std::min(limit, kMinBatchRows)));
  while (entries.size() < limit && start < end) {
    // Asks for what is still missing, held between 64 and 4,096 rows. A limit of 10 reads 64 rows;
    // a limit of 10,000 with no delete markers reads 4,096, 4,096 and then 1,808.
    const uint64_t batch = std::clamp<uint64_t>(limit - entries.size(), kMinBatchRows, kMaxBatchRows);
    MORVEX_ASSIGN_OR_RETURN(
        auto rows, store_.persistence().scan_range(record.storage_branch_id, persistence::RowClass::Vector, start, end,
                                                   read_latest(), batch));
    // Only an empty batch or an exhausted range ends the walk early. A batch of nothing but delete
    // markers does not, since live rows may follow it.
    if (rows.empty()) break;
    for (const auto& row : rows) {
      // A batch can hold more rows than are still needed. Stopping here leaves the surplus
      // undecoded, so a damaged row past the limit can't fail the scan.
      if (entries.size() >= limit) break;
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto entry, scan_entry_from_row(collection, row));
      entries.push_back(std::move(entry));
    }
    // Continues just past the last row read, whether it was kept or dropped. Moving on from the
    // last kept entry instead would read the same delete markers again and could loop forever.
    start = persistence::exclusive_after_key(rows.back().key);
  }
  return entries;
}

// Collects up to one key more than the page holds, then cuts the extra one off. With keys a, b, c,
// d and a limit of 2 it gathers a, b, c, returns a and b with cursor b, and the next call returns
// c and d with no cursor.
EngineResult<VectorListPage> VectorScans::list_keys_with_selector(const VectorCollectionName& collection,
                                                                  const std::optional<VectorKey>& prefix,
                                                                  const std::optional<VectorKey>& cursor,
                                                                  uint64_t limit, const ReadSelector& selector) const {
  using namespace vector_scan_batches;
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  // The same selector serves this check and the row reads, so a page at a timestamp is checked
  // against the collection at that timestamp too.
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, selector));
  // A zero limit gives an empty page with `has_more` false, even when the collection has keys.
  if (limit == 0) return VectorListPage{};
  // One key past the page tells whether more follow.
  const uint64_t target = one_more(limit);
  // Always from the collection's first key: the cursor and the prefix filter
  // what is read, they never move where reading starts.
  auto start = persistence::encode_vector_collection_entry_prefix(store_.space(), collection);
  const auto end = persistence::next_prefix(start);
  std::vector<VectorKey> keys;
  keys.reserve(static_cast<size_t>(std::min(target, kMinBatchRows)));
  while (keys.size() < target && start < end) {
    // Clamping to one less than each bound and then adding one keeps the batch within 64 to 4,096
    // rows. A limit of 10 (target 11) reads 64 rows, a limit of 100 (target 101) reads 102.
    const uint64_t batch = std::clamp<uint64_t>(target - keys.size(), kMinBatchRows - 1, kMaxBatchRows - 1) + 1;
    MORVEX_ASSIGN_OR_RETURN(
        auto rows, store_.persistence().scan_range(record.storage_branch_id, persistence::RowClass::Vector, start, end,
                                                   selector, batch));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      if (keys.size() >= target) break;
      if (row.tombstone) continue;
      // Decoding comes before both filters, so an undecodable live key fails the call even if it
      // lies before the cursor or outside the prefix.
      MORVEX_ASSIGN_OR_RETURN(auto decoded, persistence::decode_vector_key(store_.space(), row.key));
      // Strictly greater, so the cursor key itself is not repeated. The cursor is only compared,
      // so paging goes on even if that key has been deleted since.
      if (cursor && !(*cursor < decoded.key)) continue;
      if (prefix && !starts_with(decoded.key.as_str(), prefix->as_str())) continue;
      keys.push_back(std::move(decoded.key));
    }
    // Rows the filters skipped are passed over as well, so a batch without a single match still
    // moves the walk forward.
    start = persistence::exclusive_after_key(rows.back().key);
  }
  // The cut below keeps the front of the list and takes its last key as the cursor; both need
  // ascending order.
  std::stable_sort(keys.begin(), keys.end());
  VectorListPage page;
  if (keys.size() > limit) {
    // There are more than `limit` keys here, so the cast can't overflow, and `limit` is at least
    // 1, so back() has a key to return.
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(limit), keys.end());
    page.next_cursor = keys.back();
    page.has_more = true;
  }
  page.keys = std::move(keys);
  return page;
}

EngineResult<VectorListPage> VectorScans::list_keys(const VectorCollectionName& collection,
                                                    const std::optional<VectorKey>& prefix,
                                                    const std::optional<VectorKey>& cursor, uint64_t limit) const {
  return list_keys_with_selector(collection, prefix, cursor, limit, read_latest());
}

// Each call reads at the `at` it is given, so a caller that wants all pages from one moment passes
// the same value every time.
EngineResult<VectorListPage> VectorScans::list_keys_at(const VectorCollectionName& collection,
                                                       const std::optional<VectorKey>& prefix,
                                                       const std::optional<VectorKey>& cursor, uint64_t limit,
                                                       core::Timestamp at) const {
  return list_keys_with_selector(collection, prefix, cursor, limit, read_at_timestamp(at));
}

// Fetches all the collection's rows and counts those without the delete flag, so the cost grows
// with the rows, delete markers included.
EngineResult<uint64_t> VectorScans::count_with_selector(const VectorCollectionName& collection,
                                                        const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_TRY(store_.require_collection_config_with_generation(record, collection, selector));
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_collection_rows(record, collection, selector, std::nullopt));
  const auto live = [](const persistence::PersistenceReadRow& row) { return !row.tombstone; };
  return static_cast<uint64_t>(std::count_if(rows.begin(), rows.end(), live));
}

EngineResult<uint64_t> VectorScans::count(const VectorCollectionName& collection) const {
  return count_with_selector(collection, read_latest());
}

EngineResult<uint64_t> VectorScans::count_at(const VectorCollectionName& collection, core::Timestamp at) const {
  return count_with_selector(collection, read_at_timestamp(at));
}

// Loads and decodes every live entry before choosing, so the cost follows the collection's size
// rather than `n`, and one undecodable live row fails the sample.
EngineResult<VectorSample> VectorScans::sample(const VectorCollectionName& collection, uint64_t n) const {
  MORVEX_ASSIGN_OR_RETURN(auto live, scan(collection, std::nullopt, std::nullopt));
  VectorSample sample{.total = live.size(), .entries = {}};
  const auto positions = sample_positions(live.size(), n);
  sample.entries.reserve(positions.size());
  // Entries are moved out of `live`, so each position must be below its size and occur once; a
  // repeated one would yield an already emptied entry.
  for (uint64_t position : positions) sample.entries.push_back(std::move(live[position]));
  return sample;
}

}  // namespace morvex::engine::data::vector
