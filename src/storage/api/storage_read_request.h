// The records of the storage API's four data reads: the optional read bound
// (a commit version or a commit timestamp), the point, range, prefix and
// history requests, the half-open key range, the owned rows a read hands
// back and the borrowed rows a streamed read hands over. Requests carry the
// storage space as the caller's byte string, so that anything other than one
// engine-owned byte is refused with a clear error rather than truncated.
//
// Plain values; built on the caller's thread and consumed by the read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/api/storage_api_error.h"
#include "storage/row.h"

namespace morvex::storage::api {

// A user key or key prefix, owned.
using StorageKey = std::vector<uint8_t>;
// A storage space as the caller names it: valid when it is one byte of at least 0x20.
using StorageSpaceBytes = std::vector<uint8_t>;

// Version(v): as of commit version v. Timestamp(t): as of the newest commit
// whose commit timestamp is at or before t.
struct StorageReadBound {
  enum class Kind : uint8_t { Version, Timestamp };
  Kind kind = Kind::Version;
  uint64_t value = 0;

  static StorageReadBound version(core::CommitVersion version) { return {Kind::Version, version.get()}; }
  static StorageReadBound timestamp(uint64_t timestamp) { return {Kind::Timestamp, timestamp}; }
  bool operator==(const StorageReadBound&) const = default;
};

// Both absent for an absent bound, both present for a resolved one.
struct ResolvedReadBound {
  std::optional<uint64_t> timestamp;
  std::optional<core::CommitVersion> version;
  bool operator==(const ResolvedReadBound&) const = default;
};

// [start, end): start included, end excluded; an absent end is unbounded.
class ScanRange {
 public:
  // InvalidArgument {"range", "range start must be less than range end"}
  // when both ends are present and start is not below end.
  static ApiResult<ScanRange> create(std::optional<StorageKey> start, std::optional<StorageKey> end);
  // Everything.
  ScanRange() = default;

  const std::optional<StorageKey>& start() const { return start_; }
  const std::optional<StorageKey>& end() const { return end_; }
  bool operator==(const ScanRange&) const = default;

 private:
  ScanRange(std::optional<StorageKey> start, std::optional<StorageKey> end)
      : start_(std::move(start)), end_(std::move(end)) {}
  std::optional<StorageKey> start_;
  std::optional<StorageKey> end_;
};

struct PointReadRequest {
  std::optional<StorageReadBound> read_bound;
  StorageSpaceBytes storage_space;
  StorageKey key;
  core::BranchId branch_id;
};

// The newest versions of many keys of one branch and space, at the visible
// version; the keys are the caller's, borrowed for the read.
struct LatestLiveReadRequest {
  StorageSpaceBytes storage_space;
  std::span<const std::span<const uint8_t>> keys;
  core::BranchId branch_id;
};

struct ScanReadRequest {
  std::optional<uint64_t> limit;
  std::optional<StorageReadBound> read_bound;
  StorageSpaceBytes storage_space;
  ScanRange range;
  core::BranchId branch_id;
};

struct PrefixScanReadRequest {
  // Rows returned.
  std::optional<uint64_t> limit;
  // Rows the branch scan itself may return (before expired rows are dropped).
  std::optional<uint64_t> scan_limit;
  std::optional<StorageReadBound> read_bound;
  StorageSpaceBytes storage_space;
  // Empty: the whole storage space.
  StorageKey prefix;
  core::BranchId branch_id;
};

struct HistoryReadRequest {
  // Only versions strictly below it.
  std::optional<core::CommitVersion> before_version;
  std::optional<uint64_t> limit;
  StorageSpaceBytes storage_space;
  StorageKey key;
  core::BranchId branch_id;
  bool include_tombstones = false;
};

struct StorageReadRow {
  // On the commit-timestamp scale; absent when the stored expiry is 0.
  std::optional<uint64_t> expiry;
  StorageSpaceId storage_space;
  StorageKey key;
  // Absent for a tombstone.
  std::optional<std::vector<uint8_t>> value;
  core::CommitVersion commit_version;
  uint64_t timestamp = 0;
  bool is_tombstone = false;

  // (key, value, commit version, timestamp, tombstone flag).
  std::tuple<StorageKey, std::optional<std::vector<uint8_t>>, core::CommitVersion, uint64_t, bool>
  into_read_parts() &&;

  bool operator==(const StorageReadRow&) const = default;
};

std::string debug_string(const StorageReadRow& row);

// One row of a streamed read, borrowed: its spans are valid only during the
// call that hands it over.
struct StorageReadRowRef {
  // On the commit-timestamp scale; absent when the stored expiry is 0.
  std::optional<uint64_t> expiry;
  StorageSpaceId storage_space;
  std::span<const uint8_t> key;
  // Empty for a tombstone.
  std::span<const uint8_t> value;
  core::CommitVersion commit_version;
  uint64_t timestamp = 0;
  bool is_tombstone = false;
};

// Takes each row of a streamed read in key order; answers false to end the read early.
using StorageRowVisitor = std::function<bool(const StorageReadRowRef&)>;

struct ScanReadOutcome {
  std::vector<StorageReadRow> rows;
  bool operator==(const ScanReadOutcome&) const = default;
};

}  // namespace morvex::storage::api
