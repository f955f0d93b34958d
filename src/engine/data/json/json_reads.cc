// Reads of documents by id: the value at a path (latest, as of a commit
// timestamp, or at any selector), the batch forms, existence, and a
// document's retained history with the commit instant of each version.
#include <nlohmann/json.hpp>

#include "engine/data/json/json_reads.h"

namespace morvex::engine::data::json {

// The branch record comes first because the row address is built from it. The latest and timestamp
// reads below differ from this one in the selector alone.
EngineResult<std::optional<JsonVersionedValue>> JsonReads::get_versioned_with_selector(
    const JsonDocumentId& id, const JsonPath& path, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(store_.row_address(record, id), selector));
  // No row at this selector is an empty result, not an error.
  if (!row) return std::optional<JsonVersionedValue>();
  return store_.versioned_value_from_row(id, path, *row);
}

EngineResult<std::optional<JsonVersionedValue>> JsonReads::get_versioned(const JsonDocumentId& id,
                                                                         const JsonPath& path) const {
  return get_versioned_with_selector(id, path, read_latest());
}

EngineResult<std::optional<JsonVersionedValue>> JsonReads::get_versioned_at(const JsonDocumentId& id,
                                                                            const JsonPath& path,
                                                                            core::Timestamp at) const {
  return get_versioned_with_selector(id, path, read_at_timestamp(at));
}

// Joins the retained rows with commit instants that are looked up separately by version.
// `versions` and `history` grow in step, so the same index means the same row in both.
EngineResult<std::optional<std::vector<JsonHistoryRow>>> JsonReads::get_versions(const JsonDocumentId& id) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  MORVEX_ASSIGN_OR_RETURN(auto rows, store_.persistence().read_history(store_.row_address(record, id), true));
  if (rows.empty()) return std::optional<std::vector<JsonHistoryRow>>();
  std::vector<JsonHistoryRow> history;
  std::vector<uint64_t> versions;
  history.reserve(rows.size());
  versions.reserve(rows.size());
  for (const auto& row : rows) {
    MORVEX_ASSIGN_OR_RETURN(JsonHistoryRow entry, store_.history_row_from_row(id, row));
    versions.push_back(row.commit_version);
    history.push_back(std::move(entry));
  }
  // One lookup serves all versions of the document.
  MORVEX_ASSIGN_OR_RETURN(auto instants,
                          store_.persistence().committed_at_for_versions(record.storage_branch_id, versions));
  // Bounded by both lengths; a version without a known instant keeps `committed_at` absent.
  for (size_t i = 0; i < history.size() && i < instants.size(); ++i)
    if (instants[i]) history[i].committed_at = core::Timestamp(*instants[i]);
  return std::optional<std::vector<JsonHistoryRow>>(std::move(history));
}

// Result i belongs to entry i. The branch record is read once for the whole batch, a repeated
// entry is read again, and the first failure ends the batch without partial results.
EngineResult<std::vector<std::optional<JsonVersionedValue>>> JsonReads::batch_get_with_selector(
    std::span<const JsonGetEntry> entries, const ReadSelector& selector) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  std::vector<std::optional<JsonVersionedValue>> values;
  values.reserve(entries.size());
  for (const JsonGetEntry& entry : entries) {
    MORVEX_ASSIGN_OR_RETURN(auto row, store_.persistence().read_row(store_.row_address(record, entry.id), selector));
    if (!row) {
      // The empty place keeps later results aligned with their entries.
      values.emplace_back();
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(auto value, store_.versioned_value_from_row(entry.id, entry.path, *row));
    values.push_back(std::move(value));
  }
  return values;
}

EngineResult<std::vector<std::optional<JsonVersionedValue>>> JsonReads::batch_get(
    std::span<const JsonGetEntry> entries) const {
  return batch_get_with_selector(entries, read_latest());
}

EngineResult<std::vector<std::optional<JsonVersionedValue>>> JsonReads::batch_get_at(
    std::span<const JsonGetEntry> entries, core::Timestamp at) const {
  return batch_get_with_selector(entries, read_at_timestamp(at));
}

EngineResult<bool> JsonReads::exists(const JsonDocumentId& id) const {
  MORVEX_ASSIGN_OR_RETURN(auto present, batch_exists(std::span<const JsonDocumentId>(&id, 1)));
  // batch_exists gives one answer per id, so front() has an element. std::vector<bool> hands out a
  // proxy, which is turned into a plain bool here.
  return bool(present.front());
}

// Answers in the order of `ids`, from the latest state. An empty span gives an empty vector,
// though the branch record is still read.
EngineResult<std::vector<bool>> JsonReads::batch_exists(std::span<const JsonDocumentId> ids) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  std::vector<bool> present;
  present.reserve(ids.size());
  for (const JsonDocumentId& id : ids) {
    MORVEX_ASSIGN_OR_RETURN(auto row, store_.read_latest_row(record, id));
    // A deleted document can still have a row, its deletion marker, so finding a row is not
    // enough.
    present.push_back(row && !row->tombstone);
  }
  return present;
}

}  // namespace morvex::engine::data::json
