// The reads that walk the space's documents: id listings paged by an
// exclusive cursor in bounded chunks, scans from a start id, counts and
// evenly spread samples. Every scan stays inside the space's document rows
// (tag j); deletion markers are filtered on the row flag before anything is
// decoded.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/data/json/json_reads.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::json {

namespace {

// The listing adds one row to its clamped size, so its chunks also run from 64 to 1024 rows, like
// those of the scans.
constexpr uint64_t kMinListChunk = 63;
constexpr uint64_t kMaxListChunk = 1023;
constexpr uint64_t kMinScanChunk = 64;
constexpr uint64_t kMaxScanChunk = 1024;

}  // namespace

// Collects up to one id more than the page holds, chunk by chunk, then cuts the extra one off.
// Finding it is what proves that another page exists.
EngineResult<JsonListPage> JsonReads::list_with_selector(const std::optional<std::string>& prefix,
                                                         const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                                         const ReadSelector& selector) const {
  // Returns before the branch is looked up, with no cursor and `has_more` false.
  if (limit == 0) return JsonListPage{};
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  const uint64_t want = one_more(limit);
  const RowKey start_key = store_.document_key(prefix ? *prefix : std::string());
  const RowKey end = persistence::next_prefix(start_key);
  RowKey position = cursor ? store_.document_key(cursor->as_str()) : start_key;
  // A cursor that sorts before the prefix range is raised to its start: prefix "b" with cursor "a"
  // begins at "b". A cursor beyond the range skips the loop and gives an empty page.
  if (position < start_key) position = start_key;
  std::vector<JsonDocumentId> ids;
  // Capped so that a huge limit does not allocate memory up front.
  ids.reserve(static_cast<size_t>(std::min<uint64_t>(want, kMinScanChunk)));
  while (ids.size() < want && position < end) {
    // With 11 ids still wanted this asks for 64 rows, with 101 for 102, and with 5001 for 1024.
    const uint64_t chunk = std::clamp<uint64_t>(want - ids.size(), kMinListChunk, kMaxListChunk) + 1;
    MORVEX_ASSIGN_OR_RETURN(
        auto rows, store_.persistence().scan_range(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                                   position, end, selector, chunk));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      if (ids.size() >= want) break;
      // Deletion markers use up rows of the chunk without adding ids, so one chunk may not fill
      // the page and the loop goes on.
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(JsonDocumentId id, persistence::decode_json_document_id(store_.space(), row.key));
      // The scan begins at the cursor's own key, so its id can come back first; skipping it makes
      // the cursor exclusive.
      if (cursor && !(*cursor < id)) continue;
      if (prefix && !id.as_str().starts_with(*prefix)) continue;
      ids.push_back(std::move(id));
    }
    // Continues after the last row read, not the last id kept. Otherwise a chunk made up of
    // deletion markers would be read again without end.
    position = persistence::exclusive_after_key(rows.back().key);
  }
  JsonListPage page;
  if (ids.size() > limit) {
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(limit), ids.end());
    // With limit 2 and ids a, b, c found, the page holds a and b and the cursor is b; the next
    // call finds c again. The limit is at least 1 here, so back() is valid.
    page.cursor = ids.back();
    page.has_more = true;
  }
  page.items = std::move(ids);
  return page;
}

EngineResult<JsonListPage> JsonReads::list(const std::optional<std::string>& prefix,
                                           const std::optional<JsonDocumentId>& cursor, uint64_t limit) const {
  return list_with_selector(prefix, cursor, limit, read_latest());
}

EngineResult<JsonListPage> JsonReads::list_at(const std::optional<std::string>& prefix,
                                              const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                              core::Timestamp at) const {
  return list_with_selector(prefix, cursor, limit, read_at_timestamp(at));
}

EngineResult<std::vector<JsonSampleRow>> JsonReads::scan(const std::optional<JsonDocumentId>& start,
                                                         std::optional<uint64_t> limit) const {
  if (limit && *limit == 0) return std::vector<JsonSampleRow>{};
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  const RowKey space_key = store_.document_key({});
  const RowKey end = persistence::next_prefix(space_key);
  RowKey position = start ? store_.document_key(start->as_str()) : space_key;
  std::vector<JsonSampleRow> out;
  // A start id beyond the space's rows gives an empty result.
  if (!(position < end)) return out;
  auto& store = store_.persistence();
  // Without a limit a single unbounded scan reads everything from `position` to the end, and all
  // live values are held in memory at once.
  if (!limit) {
    MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_range(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                                        position, end, read_latest(), std::nullopt));
    for (const auto& row : rows) {
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto scanned, store_.sample_row_from_row(row));
      out.push_back(std::move(scanned));
    }
    return out;
  }
  const uint64_t n = *limit;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, kMinScanChunk)));
  while (out.size() < n && position < end) {
    // No extra row is asked for, since a scan does not report whether more follow. If 10 of 100
    // rows are still wanted, the chunk is 64.
    const uint64_t chunk = std::clamp<uint64_t>(n - out.size(), kMinScanChunk, kMaxScanChunk);
    MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_range(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                                        position, end, read_latest(), chunk));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      // The minimum chunk can bring more live rows than are wanted; the rest is dropped undecoded.
      if (out.size() >= n) break;
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto scanned, store_.sample_row_from_row(row));
      out.push_back(std::move(scanned));
    }
    position = persistence::exclusive_after_key(rows.back().key);
  }
  return out;
}

// Reads the rows under the prefix and counts the live ones, so the cost grows with the rows
// present, deletion markers included.
EngineResult<uint64_t> JsonReads::count_with_selector(const std::optional<std::string>& prefix,
                                                      const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_document_prefix(record, prefix, selector));
  return static_cast<uint64_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.tombstone; }));
}

EngineResult<uint64_t> JsonReads::count(const std::optional<std::string>& prefix) const {
  return count_with_selector(prefix, read_latest());
}

EngineResult<uint64_t> JsonReads::count_at(const std::optional<std::string>& prefix, core::Timestamp at) const {
  return count_with_selector(prefix, read_at_timestamp(at));
}

// Decodes every live document under the prefix before choosing, so the cost follows the number of
// matches, not `count`. One row that fails to decode fails the whole sample.
EngineResult<JsonSample> JsonReads::sample(const std::optional<std::string>& prefix, uint64_t count) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.scan_document_prefix(record, prefix, read_latest()));
  std::vector<JsonSampleRow> live;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto scanned, store_.sample_row_from_row(row));
    live.push_back(std::move(scanned));
  }
  // The total is the number of live matches, not of the items returned.
  JsonSample sample{{}, live.size()};
  // Rows are moved out of `live`, so the positions must be distinct and below its size; a repeated
  // one would yield a row already moved from.
  for (uint64_t position : sample_positions(live.size(), count)) sample.items.push_back(std::move(live[position]));
  return sample;
}

}  // namespace morvex::engine::data::json
