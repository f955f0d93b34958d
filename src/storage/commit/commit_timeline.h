// A branch's commit timeline as an immutable view (which version was current
// at time T, when was version V committed), and the timeline rows of storage
// space 1 from which such a view can be rebuilt.
//
// Row format (user key and value of a StorageRow under space name "timeline",
// storage space 1; integers big-endian u64; expiry 0, never a tombstone):
//   version index:   key "ver-v1" 0x00 V          (15 bytes)  value T (8 bytes)
//   timestamp index: key "ts-v1"  0x00 T V        (22 bytes)  value V (8 bytes)
// Both rows carry commit_version V and timestamp T; V is nonzero. The commit
// path writes no such rows (the live timeline is the retained timeline index
// and the checkpoint snapshot sections); they are checked wherever they appear.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/commit/commit_error.h"
#include "storage/row.h"

namespace morvex::storage::commit {

enum class CommitTimelineIndex : uint8_t { Version, Timestamp };

// The parts of one timeline row that its checks read, borrowed from wherever
// the row lies (a StorageRow, or a table row lent by a scan), so that a
// rebuild checks each row without copying it.
struct CommitTimelineRowFields {
  StorageSpaceId storage_space;
  bool timeline_space_name = false;  // the physical key's space name is "timeline"
  bool is_tombstone = false;
  core::Timestamp expiry;
  core::CommitVersion commit_version;
  core::Timestamp timestamp;
  std::span<const uint8_t> user_key;
  std::span<const uint8_t> value;

  static CommitTimelineRowFields of(const StorageRow& row);
};

// The decoded meaning of one valid timeline row.
struct CommitTimelineFact {
  core::BranchId branch_id;
  core::CommitVersion commit_version;
  core::Timestamp timestamp;
  CommitTimelineIndex index = CommitTimelineIndex::Version;

  static CommitResult<CommitTimelineFact> validate(const StorageRow& row);
  // The same checks over a row of `branch_id` given by its parts.
  static CommitResult<CommitTimelineFact> validate_fields(const core::BranchId& branch_id,
                                                          const CommitTimelineRowFields& row);
  bool operator==(const CommitTimelineFact&) const = default;
};

struct CommitTimelineEntry {
  core::BranchId branch_id;
  uint64_t commit_version = 0;
  uint64_t timestamp = 0;
  bool operator==(const CommitTimelineEntry&) const = default;
};

// The user keys of the two rows of one commit.
std::vector<uint8_t> version_timeline_key(core::CommitVersion version);
std::vector<uint8_t> timestamp_timeline_key(core::Timestamp timestamp, core::CommitVersion version);

// The timeline row pair of one commit (its version row, then its timestamp
// row) in the branch's own keyspace. A durable flush writes the pair of every
// commit whose rows it writes, so that table files keep the branch's commit
// timeline once the WAL below them is gone.
CommitResult<std::vector<StorageRow>> commit_timeline_rows(const core::BranchId& branch_id,
                                                           core::CommitVersion version, core::Timestamp timestamp);

// One row of a commit's timeline pair as the bytes of its user key and
// value, kept in place: a flush derives a pair per commit it writes, and the
// rows' own buffers and keys cost more than encoding them.
struct CommitTimelineRowBytes {
  std::array<uint8_t, 22> user_key{};  // the first user_key_len bytes
  size_t user_key_len = 0;
  std::array<uint8_t, 8> value{};

  std::span<const uint8_t> user_key_bytes() const { return std::span<const uint8_t>(user_key).first(user_key_len); }
};

// The user keys and values of commit_timeline_rows' pair, in its order, with
// its refusal of version 0; the rest of each row is the branch's timeline
// key head, `version` and `timestamp`.
CommitResult<std::array<CommitTimelineRowBytes, 2>> commit_timeline_row_bytes(core::CommitVersion version,
                                                                              core::Timestamp timestamp);

enum class TimelinePosition : uint8_t {
  Within = 0,       // a later entry exists
  BeforeEarliest = 1,
  AfterLatest = 2,  // the query is after the latest entry's timestamp
  Empty = 3,
};

struct TimelineLookup {
  struct Entry {
    core::CommitVersion version;
    core::Timestamp timestamp;
    bool operator==(const Entry&) const = default;
  };
  std::optional<Entry> entry;
  core::Timestamp query;
  TimelinePosition position = TimelinePosition::Empty;
  bool operator==(const TimelineLookup&) const = default;
};

// Immutable once built; lookups are binary searches and need no lock.
class CommitTimelineView {
 public:
  // From a branch's rows: rows of other branches or other storage spaces are
  // ignored; both indexes must describe the same commits.
  static CommitResult<CommitTimelineView> from_rows(const core::BranchId& branch_id, std::span<const StorageRow> rows);
  // From entries already in ascending version order.
  static CommitTimelineView from_entries(const core::BranchId& branch_id, std::vector<CommitTimelineEntry> entries);

  // The last entry at or before `t` (the highest version among equal timestamps).
  TimelineLookup version_at_or_before(core::Timestamp t) const;
  std::optional<core::Timestamp> timestamp_for_version(core::CommitVersion v) const;

  const core::BranchId& branch_id() const { return branch_id_; }
  std::optional<core::Timestamp> earliest_timestamp() const { return earliest_timestamp_; }
  std::optional<core::Timestamp> latest_timestamp() const { return latest_timestamp_; }
  std::optional<core::CommitVersion> earliest_version() const { return earliest_version_; }
  std::optional<core::CommitVersion> latest_version() const { return latest_version_; }
  const std::vector<CommitTimelineEntry>& by_time() const { return by_time_; }
  const std::vector<CommitTimelineEntry>& by_version() const { return by_version_; }

 private:
  CommitTimelineView(const core::BranchId& branch_id, std::vector<CommitTimelineEntry> by_version);

  std::optional<core::Timestamp> earliest_timestamp_;
  std::optional<core::Timestamp> latest_timestamp_;
  std::optional<core::CommitVersion> earliest_version_;
  std::optional<core::CommitVersion> latest_version_;
  std::vector<CommitTimelineEntry> by_time_;
  std::vector<CommitTimelineEntry> by_version_;
  core::BranchId branch_id_;
};

}  // namespace morvex::storage::commit
