// VectorHistory: every retained version of one vector key, newest first,
// deletes included, each with the commit instant the storage timeline
// recorded for it. Revisions survive deletes, so the rows show the counter
// running on across a delete marker.
//
// Immutable once built; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "engine/data/vector/vector_entry.h"

namespace morvex::engine::data::vector {

// `entry` and `vector_revision` are absent exactly for a delete marker.
struct VectorHistoryRow {
  std::optional<VectorEntry> entry;
  core::CommitVersion version;
  core::Timestamp timestamp;
  std::optional<uint64_t> vector_revision;
  bool tombstone = false;
  // Absent when the storage no longer knows the instant of `version`.
  std::optional<core::Timestamp> committed_at;
  bool operator==(const VectorHistoryRow&) const = default;
};

class VectorHistory {
 public:
  // Absent for no rows: a key never stored has no history rather than an empty one.
  static std::optional<VectorHistory> from_rows(std::vector<VectorHistoryRow> rows) {
    if (rows.empty()) return std::nullopt;
    return VectorHistory(std::move(rows));
  }

  // Newest first (descending commit version); never empty.
  const std::vector<VectorHistoryRow>& rows() const { return rows_; }
  bool operator==(const VectorHistory&) const = default;

 private:
  explicit VectorHistory(std::vector<VectorHistoryRow> rows) : rows_(std::move(rows)) {}
  std::vector<VectorHistoryRow> rows_;
};

}  // namespace morvex::engine::data::vector
