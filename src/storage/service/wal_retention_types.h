// What the WAL's read-back and shortening operations report: the result of a
// tail repair and the report of covered-segment deletion, whose failures are
// listed rather than failing the call so the caller can turn them into its
// maintenance outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage/backend/delete_outcome.h"
#include "storage/object.h"

namespace morvex::storage::service {

struct WalRepairResult {
  uint64_t segment_id = 0;
  uint64_t valid_end_offset = 0;
  // Bytes cut from the end: the walked object size minus valid_end_offset.
  uint64_t truncated_bytes = 0;
  // Where the cut bytes were kept.
  std::optional<ObjectName> set_aside;

  bool operator==(const WalRepairResult&) const = default;
};

struct WalSegmentDeleteOutcome {
  ObjectName object;
  bool already_absent = false;
  backend::PublishDurability durability = backend::PublishDurability::NonDurable;
  uint64_t segment_id = 0;

  bool operator==(const WalSegmentDeleteOutcome&) const = default;
};

struct WalSegmentDeleteFailure {
  backend::DeleteError error;
  uint64_t segment_id = 0;

  bool operator==(const WalSegmentDeleteFailure&) const = default;
};

struct WalSidecarDeleteOutcome {
  ObjectName object;
  std::variant<backend::DeleteOutcome, backend::DeleteError> result;
  uint64_t segment_id = 0;

  bool operator==(const WalSidecarDeleteOutcome&) const = default;
};

struct WalDeleteReport {
  std::vector<uint64_t> deleted_segment_ids;
  std::vector<WalSegmentDeleteOutcome> deleted_outcomes;
  std::vector<uint64_t> retained_segment_ids;
  std::vector<uint64_t> failed_segment_ids;
  std::vector<WalSegmentDeleteFailure> failures;
  std::vector<WalSidecarDeleteOutcome> sidecar_outcomes;

  // The id goes to the deleted list, the outcome (tagged with it) to the outcomes.
  void record_deleted(uint64_t segment_id, const backend::DeleteOutcome& outcome);

  bool operator==(const WalDeleteReport&) const = default;
};

std::string debug_string(const WalRepairResult& result);

}  // namespace morvex::storage::service
