// The records of the branch commands other than "branch_list" (which has no
// fields): lookup and create ("branch_get", "branch_create"), comparison
// ("branch_diff"), the three forks, and delete, merge and preview, with their
// body readers and writers. The readers check shape only; names are
// validated when the command runs, and no branch command falls back to a
// default branch. Kinds with the same field list share one base record.
//
// Writing (the command as the IPC client sends it): compact, `type` first,
// then every field in declaration order; `at_timestamp` is left out when
// empty and `strategy` is always written.
//
// API:
//   BranchGet, BranchCreate, BranchDelete (`branch`)
//   BranchDiff (`branch_a`, `branch_b`, optional `at_timestamp`)
//   BranchForkCurrent (`source`, `branch`), BranchForkAtVersion (+ `version`),
//   BranchForkAtTimestamp (+ `timestamp`, microseconds since the Unix epoch)
//   BranchMerge, BranchPreview (`source`, `target`, `strategy` default strict)
//   read_<kind>(body) for each; record.serialize(writer)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "executor/types/kv_branch/promotion_strategy.h"

namespace morvex::executor::command {

struct BranchNameFields {
  std::string branch;
  friend bool operator==(const BranchNameFields&, const BranchNameFields&) = default;
};

struct BranchGet : BranchNameFields {
  void serialize(core::json::JsonWriter& writer) const;
};
struct BranchCreate : BranchNameFields {
  void serialize(core::json::JsonWriter& writer) const;
};
struct BranchDelete : BranchNameFields {
  void serialize(core::json::JsonWriter& writer) const;
};

struct BranchDiff {
  std::string branch_a;
  std::string branch_b;
  std::optional<uint64_t> at_timestamp;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const BranchDiff&, const BranchDiff&) = default;
};

struct BranchForkCurrent {
  std::string source;
  std::string branch;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const BranchForkCurrent&, const BranchForkCurrent&) = default;
};

struct BranchForkAtVersion {
  std::string source;
  std::string branch;
  uint64_t version = 0;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const BranchForkAtVersion&, const BranchForkAtVersion&) = default;
};

struct BranchForkAtTimestamp {
  std::string source;
  std::string branch;
  uint64_t timestamp = 0;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const BranchForkAtTimestamp&, const BranchForkAtTimestamp&) = default;
};

struct BranchPromotionFields {
  std::string source;
  std::string target;
  types::kv_branch::PromotionStrategy strategy = types::kv_branch::PromotionStrategy::strict;
  friend bool operator==(const BranchPromotionFields&, const BranchPromotionFields&) = default;
};

struct BranchMerge : BranchPromotionFields {
  void serialize(core::json::JsonWriter& writer) const;
};
struct BranchPreview : BranchPromotionFields {
  void serialize(core::json::JsonWriter& writer) const;
};

Result<BranchGet, core::json::JsonReadError> read_branch_get(const core::json::JsonContent& body);
Result<BranchCreate, core::json::JsonReadError> read_branch_create(const core::json::JsonContent& body);
Result<BranchDelete, core::json::JsonReadError> read_branch_delete(const core::json::JsonContent& body);
Result<BranchDiff, core::json::JsonReadError> read_branch_diff(const core::json::JsonContent& body);
Result<BranchForkCurrent, core::json::JsonReadError> read_branch_fork_current(const core::json::JsonContent& body);
Result<BranchForkAtVersion, core::json::JsonReadError> read_branch_fork_at_version(
    const core::json::JsonContent& body);
Result<BranchForkAtTimestamp, core::json::JsonReadError> read_branch_fork_at_timestamp(
    const core::json::JsonContent& body);
Result<BranchMerge, core::json::JsonReadError> read_branch_merge(const core::json::JsonContent& body);
Result<BranchPreview, core::json::JsonReadError> read_branch_preview(const core::json::JsonContent& body);

}  // namespace morvex::executor::command
