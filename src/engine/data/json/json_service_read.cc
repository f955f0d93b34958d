// The read half of the JSON document service: point, batch and path reads,
// history, id listings paged by an exclusive cursor in bounded chunks, scans,
// counts and samples, and the row decoders the writes share. Every scan stays
// inside the space's document rows (tag j); deletion markers are filtered on
// the row flag before anything is decoded.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/data/json/json_service.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::json {

namespace {

// Both bounds sit one below the scan bounds that follow, because a listing adds 1 after clamping;
// either way storage is asked for 64 to 1024 rows at a time.
constexpr uint64_t kMinListChunk = 63;
constexpr uint64_t kMaxListChunk = 1023;
constexpr uint64_t kMinScanChunk = 64;
constexpr uint64_t kMaxScanChunk = 1024;

// Raised when a document has to be decoded and the row carries no value, so that damaged storage
// surfaces as an error instead of passing for an absent document.
std::unexpected<EngineError> row_without_value() {
  return std::unexpected(
      EngineError::build(engine_codes::kDataLossJsonDocument, "stored JSON document row is missing a value"));
}

}  // namespace

// Takes raw bytes instead of a JsonDocumentId so that a bare id prefix can be encoded as well;
// empty bytes give the key that starts the whole space, which the listings and scans use as their
// lower bound.
RowKey JsonService::document_key(std::string_view id_bytes) const {
  return persistence::encode_user_key(persistence::RowTag::JsonDocument, view_.space().as_str(),
                                      storage::format::as_bytes(id_bytes));
}

// Hands rows back undecoded and unfiltered, so each caller has to test the deletion flag itself.
// The matching rows are gathered in one call, not in chunks, so the cost grows with the number of
// documents under the prefix.
EngineResult<std::vector<PersistenceReadRow>> JsonService::scan_document_prefix(
    const branch::BranchCatalogRecord& record, const std::optional<std::string>& prefix,
    const ReadSelector& selector) const {
  return view_.persistence().scan_prefix_inner(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                               document_key(prefix ? *prefix : std::string()), selector, std::nullopt,
                                               std::nullopt);
}

// --- row decoders ---

EngineResult<JsonDocument> JsonService::document_from_row(const JsonDocumentId& id,
                                                          const PersistenceReadRow& row) const {
  // The deletion flag is not looked at here; callers must turn markers away first, or a marker
  // without a value would be reported as data loss.
  if (!row.value) return row_without_value();
  return decode_stored_document(id, *row.value);
}

// An empty result covers two cases, a deletion marker and a live document with nothing at the
// path. An error means the row has no value or its bytes did not decode.
EngineResult<std::optional<JsonVersionedValue>> JsonService::versioned_value_from_row(
    const JsonDocumentId& id, const JsonPath& path, const PersistenceReadRow& row) const {
  if (row.tombstone) return std::optional<JsonVersionedValue>();
  if (!row.value) return row_without_value();
  MORVEX_ASSIGN_OR_RETURN(StoredDocumentPart part, decode_stored_document_part(id, *row.value, path));
  if (!part.value) return std::optional<JsonVersionedValue>();
  // The commit version and timestamp belong to the row, while document_version is the counter kept
  // inside the stored document, so the two versions need not agree.
  return std::optional<JsonVersionedValue>(JsonVersionedValue{std::move(*part.value),
                                                              core::CommitVersion(row.commit_version),
                                                              core::Timestamp(row.commit_timestamp),
                                                              part.document_version});
}

EngineResult<JsonHistoryRow> JsonService::history_row_from_row(const JsonDocumentId& id,
                                                               const PersistenceReadRow& row) const {
  JsonHistoryRow history{std::nullopt, std::nullopt, std::nullopt, core::CommitVersion(row.commit_version),
                         core::Timestamp(row.commit_timestamp), row.tombstone};
  // A marker still yields a history entry, with its commit version, timestamp and flag but no
  // value; returning here keeps it away from the decoder, which insists on a value.
  if (row.tombstone) return history;
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, document_from_row(id, row));
  history.document_version = document.document_version;
  history.value = std::move(document.value);
  return history;
}

EngineResult<JsonSampleRow> JsonService::sample_row_from_row(const PersistenceReadRow& row) const {
  // The id is rebuilt from the row key because a scan, unlike a point read, does not know in
  // advance which document it will meet.
  MORVEX_ASSIGN_OR_RETURN(JsonDocumentId id, persistence::decode_json_document_id(view_.space(), row.key));
  MORVEX_ASSIGN_OR_RETURN(JsonDocument document, document_from_row(id, row));
  return JsonSampleRow{std::move(id), std::move(document.value), core::CommitVersion(row.commit_version),
                       core::Timestamp(row.commit_timestamp), document.document_version};
}

// --- point reads ---

EngineResult<std::optional<JsonVersionedValue>> JsonService::get_versioned_with_selector(
    const JsonDocumentId& id, const JsonPath& path, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(row_address(record, id), selector));
  // No row visible to the selector gives the same empty result as a deleted document or an
  // unmatched path; callers that must tell these apart need get_versions.
  if (!row) return std::optional<JsonVersionedValue>();
  return versioned_value_from_row(id, path, *row);
}

EngineResult<std::optional<JsonVersionedValue>> JsonService::get_versioned(const JsonDocumentId& id,
                                                                           const JsonPath& path) const {
  return get_versioned_with_selector(id, path, read_latest());
}

EngineResult<std::optional<JsonVersionedValue>> JsonService::get_versioned_at(const JsonDocumentId& id,
                                                                              const JsonPath& path,
                                                                              core::Timestamp at) const {
  return get_versioned_with_selector(id, path, read_at_timestamp(at));
}

// Returns an empty optional only when the document has no rows at all. A document that was written
// and then deleted still returns its entries, with the markers flagged.
EngineResult<std::optional<std::vector<JsonHistoryRow>>> JsonService::get_versions(const JsonDocumentId& id) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, view_.persistence().read_history(row_address(record, id), true));
  if (rows.empty()) return std::optional<std::vector<JsonHistoryRow>>();
  std::vector<JsonHistoryRow> history;
  // Filled in step with history, so that index i in both refers to the same row; the lookup of
  // commit instants below relies on that pairing.
  std::vector<uint64_t> versions;
  history.reserve(rows.size());
  versions.reserve(rows.size());
  for (const auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(JsonHistoryRow entry, history_row_from_row(id, row));
    versions.push_back(row.commit_version);
    history.push_back(std::move(entry));
  }
  // One lookup for the whole set of versions, made after the rows are decoded, rather than one
  // lookup per history entry.
  MORVEX_ASSIGN_OR_RETURN(auto instants,
                          view_.persistence().committed_at_for_versions(record.storage_branch_id, versions));
  // Stops at the shorter of the two lists, and an instant that is not known leaves the entry as
  // the decoder built it.
  for (size_t i = 0; i < history.size() && i < instants.size(); ++i)
    if (instants[i]) history[i].committed_at = core::Timestamp(*instants[i]);
  return std::optional<std::vector<JsonHistoryRow>>(std::move(history));
}

// Produces one result per entry in the order given, and repeated ids are simply read again. The
// branch record is resolved once for the whole batch, and the first read or decode error fails the
// batch with no partial result.
EngineResult<std::vector<std::optional<JsonVersionedValue>>> JsonService::batch_get_with_selector(
    std::span<const JsonGetEntry> entries, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  std::vector<std::optional<JsonVersionedValue>> values;
  values.reserve(entries.size());
  for (const JsonGetEntry& entry : entries) {
    MORVEX_ASSIGN_OR_RETURN(auto row, view_.persistence().read_row(row_address(record, entry.id), selector));
    if (!row) {
      // The empty slot keeps later results aligned with their entries; skipping it would shift
      // every value after a missing document.
      values.emplace_back();
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(auto value, versioned_value_from_row(entry.id, entry.path, *row));
    values.push_back(std::move(value));
  }
  return values;
}

EngineResult<std::vector<std::optional<JsonVersionedValue>>> JsonService::batch_get(
    std::span<const JsonGetEntry> entries) const {
  return batch_get_with_selector(entries, read_latest());
}

EngineResult<std::vector<std::optional<JsonVersionedValue>>> JsonService::batch_get_at(
    std::span<const JsonGetEntry> entries, core::Timestamp at) const {
  return batch_get_with_selector(entries, read_at_timestamp(at));
}

EngineResult<bool> JsonService::exists(const JsonDocumentId& id) const {
  MORVEX_ASSIGN_OR_RETURN(auto present, batch_exists(std::span<const JsonDocumentId>(&id, 1)));
  // The batch returns one flag per id, so front() is valid for this span of one. The cast copies
  // the flag out of the vector<bool> proxy before the vector goes away.
  return bool(present.front());
}

EngineResult<std::vector<bool>> JsonService::batch_exists(std::span<const JsonDocumentId> ids) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  std::vector<bool> present;
  present.reserve(ids.size());
  for (const JsonDocumentId& id : ids) {
    MORVEX_ASSIGN_OR_RETURN(auto row, read_latest_row(record, id));
    // Existence rests on the row and its flag alone; the document is not decoded, so this costs no
    // parsing and does not notice a damaged value.
    present.push_back(row && !row->tombstone);
  }
  return present;
}

// --- listings, scans, counts, samples ---

EngineResult<JsonListPage> JsonService::list_with_selector(const std::optional<std::string>& prefix,
                                                           const std::optional<JsonDocumentId>& cursor,
                                                           uint64_t limit, const ReadSelector& selector) const {
  // Answers before the branch is looked up, so a zero limit gives an empty page even when the
  // branch record could not be read.
  if (limit == 0) return JsonListPage{};
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  // Asks for one id beyond the page, which is how the end of the method learns whether more follow
  // without a second query.
  const uint64_t want = one_more(limit);
  const RowKey start_key = document_key(prefix ? *prefix : std::string());
  // The exclusive upper bound of the range, the first key past those that share the prefix.
  const RowKey end = persistence::next_prefix(start_key);
  // The cursor's own row may be read again because the range starts at its key; the id comparison
  // in the loop drops it.
  RowKey position = cursor ? document_key(cursor->as_str()) : start_key;
  // A cursor that sorts before the prefix would otherwise walk through unrelated ids. One that
  // sorts past the prefix makes position reach end, and the page comes back empty.
  if (position < start_key) position = start_key;
  std::vector<JsonDocumentId> ids;
  // Capped so that a very large limit does not reserve memory for ids that may not exist.
  ids.reserve(static_cast<size_t>(std::min<uint64_t>(want, kMinScanChunk)));
  while (ids.size() < want && position < end) {
    // The added row makes up for the cursor row that is read and then dropped. With 11 ids wanted
    // the clamp gives 63 and the chunk is 64; with 5001 wanted it gives 1023 and the chunk is
    // 1024.
    const uint64_t chunk = std::clamp<uint64_t>(want - ids.size(), kMinListChunk, kMaxListChunk) + 1;
    MORVEX_ASSIGN_OR_RETURN(auto rows, view_.persistence().scan_range(record.storage_branch_id,
                                                                       persistence::RowClass::JsonDocument, position,
                                                                       end, selector, chunk));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      if (ids.size() >= want) break;
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(JsonDocumentId id, persistence::decode_json_document_id(view_.space(), row.key));
      if (cursor && !(*cursor < id)) continue;
      if (prefix && !id.as_str().starts_with(*prefix)) continue;
      ids.push_back(std::move(id));
    }
    // Moves past the last row read, not the last id kept, so a chunk made up of deletion markers
    // still advances the loop instead of being read again.
    position = persistence::exclusive_after_key(rows.back().key);
  }
  JsonListPage page;
  // With limit 2 over a, b and c, all three are gathered, c is dropped and the cursor becomes b;
  // the next call skips b and returns c. On the last page the cursor stays unset and has_more is
  // not raised.
  if (ids.size() > limit) {
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(limit), ids.end());
    page.cursor = ids.back();
    page.has_more = true;
  }
  page.items = std::move(ids);
  return page;
}

EngineResult<JsonListPage> JsonService::list(const std::optional<std::string>& prefix,
                                             const std::optional<JsonDocumentId>& cursor, uint64_t limit) const {
  return list_with_selector(prefix, cursor, limit, read_latest());
}

EngineResult<JsonListPage> JsonService::list_at(const std::optional<std::string>& prefix,
                                                const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                                core::Timestamp at) const {
  return list_with_selector(prefix, cursor, limit, read_at_timestamp(at));
}

// Unlike a listing cursor, start is inclusive: a live document with exactly that id is the first
// row returned. Without a limit everything from start to the end of the space is read in one call.
EngineResult<std::vector<JsonSampleRow>> JsonService::scan(const std::optional<JsonDocumentId>& start,
                                                           std::optional<uint64_t> limit) const {
  if (limit && *limit == 0) return std::vector<JsonSampleRow>{};
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  const RowKey space_key = document_key({});
  const RowKey end = persistence::next_prefix(space_key);
  RowKey position = start ? document_key(start->as_str()) : space_key;
  std::vector<JsonSampleRow> out;
  if (!(position < end)) return out;
  auto& store = view_.persistence();
  if (!limit) {
    MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_range(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                                        position, end, read_latest(), std::nullopt));
    for (const auto& row : rows) {
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto scanned, sample_row_from_row(row));
      out.push_back(std::move(scanned));
    }
    return out;
  }
  const uint64_t n = *limit;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, kMinScanChunk)));
  while (out.size() < n && position < end) {
    // Sized by what is still missing. For a limit of 3000 with no deleted documents the chunks are
    // 1024, 1024 and 952; deletion markers only add further rounds.
    const uint64_t chunk = std::clamp<uint64_t>(n - out.size(), kMinScanChunk, kMaxScanChunk);
    MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_range(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                                        position, end, read_latest(), chunk));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      // A chunk is at least 64 rows, so for a small limit this stops the decoding of rows that
      // would not be returned.
      if (out.size() >= n) break;
      if (row.tombstone) continue;
      MORVEX_ASSIGN_OR_RETURN(auto scanned, sample_row_from_row(row));
      out.push_back(std::move(scanned));
    }
    position = persistence::exclusive_after_key(rows.back().key);
  }
  return out;
}

EngineResult<uint64_t> JsonService::count_with_selector(const std::optional<std::string>& prefix,
                                                        const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_document_prefix(record, prefix, selector));
  // Counts by flag without decoding, so a document whose value cannot be read is still counted.
  return static_cast<uint64_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return !row.tombstone; }));
}

EngineResult<uint64_t> JsonService::count(const std::optional<std::string>& prefix) const {
  return count_with_selector(prefix, read_latest());
}

EngineResult<uint64_t> JsonService::count_at(const std::optional<std::string>& prefix, core::Timestamp at) const {
  return count_with_selector(prefix, read_at_timestamp(at));
}

// Decodes each live document under the prefix before choosing, so the cost follows the prefix and
// not count, and one unreadable document fails the whole sample.
EngineResult<JsonSample> JsonService::sample(const std::optional<std::string>& prefix, uint64_t count) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, scan_document_prefix(record, prefix, read_latest()));
  std::vector<JsonSampleRow> live;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(auto scanned, sample_row_from_row(row));
    live.push_back(std::move(scanned));
  }
  JsonSample sample{{}, live.size()};
  // Each chosen row is moved out of live, so the positions must be distinct and below live.size().
  // The total beside the items is the number of live documents, not the number sampled.
  for (uint64_t position : sample_positions(live.size(), count)) sample.items.push_back(std::move(live[position]));
  return sample;
}

}  // namespace morvex::engine::data::json
