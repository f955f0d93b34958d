// JsonReads: the document reads: point, batch and path reads (latest, as of
// a commit timestamp, or at any selector), history, existence, id listings
// paged by an exclusive cursor in bounded chunks, scans, counts and samples.
// Every scan stays inside the space's document rows (tag j); deletion
// markers are filtered on the row flag before anything is decoded. Owns
// nothing but its borrow of the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/time.h"
#include "engine/data/json/json_store.h"

namespace morvex::engine::data::json {

class JsonReads {
 public:
  explicit JsonReads(const JsonStore& store) : store_(store) {}

  // --- point reads and history (json_reads.cc) ---
  EngineResult<std::optional<JsonVersionedValue>> get_versioned(const JsonDocumentId& id, const JsonPath& path) const;
  EngineResult<std::optional<JsonVersionedValue>> get_versioned_at(const JsonDocumentId& id, const JsonPath& path,
                                                                   core::Timestamp at) const;
  EngineResult<std::optional<JsonVersionedValue>> get_versioned_with_selector(const JsonDocumentId& id,
                                                                              const JsonPath& path,
                                                                              const ReadSelector& selector) const;
  // Newest first, deletions included; absent for a document never written.
  EngineResult<std::optional<std::vector<JsonHistoryRow>>> get_versions(const JsonDocumentId& id) const;
  EngineResult<std::vector<std::optional<JsonVersionedValue>>> batch_get(std::span<const JsonGetEntry> entries) const;
  EngineResult<std::vector<std::optional<JsonVersionedValue>>> batch_get_at(std::span<const JsonGetEntry> entries,
                                                                            core::Timestamp at) const;
  EngineResult<std::vector<std::optional<JsonVersionedValue>>> batch_get_with_selector(
      std::span<const JsonGetEntry> entries, const ReadSelector& selector) const;
  EngineResult<bool> exists(const JsonDocumentId& id) const;
  EngineResult<std::vector<bool>> batch_exists(std::span<const JsonDocumentId> ids) const;

  // --- listings, scans, counts, samples (json_reads_listing.cc) ---
  EngineResult<JsonListPage> list(const std::optional<std::string>& prefix, const std::optional<JsonDocumentId>& cursor,
                                  uint64_t limit) const;
  EngineResult<JsonListPage> list_at(const std::optional<std::string>& prefix,
                                     const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                     core::Timestamp at) const;
  EngineResult<JsonListPage> list_with_selector(const std::optional<std::string>& prefix,
                                                const std::optional<JsonDocumentId>& cursor, uint64_t limit,
                                                const ReadSelector& selector) const;
  // From `start` (included) in id order; no cursor, callers page by start id.
  EngineResult<std::vector<JsonSampleRow>> scan(const std::optional<JsonDocumentId>& start,
                                                std::optional<uint64_t> limit) const;
  EngineResult<uint64_t> count(const std::optional<std::string>& prefix) const;
  EngineResult<uint64_t> count_at(const std::optional<std::string>& prefix, core::Timestamp at) const;
  EngineResult<uint64_t> count_with_selector(const std::optional<std::string>& prefix,
                                             const ReadSelector& selector) const;
  EngineResult<JsonSample> sample(const std::optional<std::string>& prefix, uint64_t count) const;

 private:
  const JsonStore& store_;
};

}  // namespace morvex::engine::data::json
