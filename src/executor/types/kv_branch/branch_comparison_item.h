// The result of `branch_diff` (output `branch_comparison`): BranchComparisonItem
// holds the two branch names and one SpaceComparisonItem per space and
// capability with a difference, each with its added, removed and modified
// ComparedEntityItem lists (identity as base64, commit version). Copied from
// the engine's comparison entry for entry; nothing here sorts or checks.
//
// Written in compact text (declaration order) and as a value tree (keys
// sorted); read from buffered content or a value tree, in object form
// (unknown keys refused, every field required) or array form.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "executor/types/common/bytes.h"
#include "executor/types/kv_branch/compared_capability.h"

namespace morvex::executor::types::kv_branch {

struct ComparedEntityItem {
  common::Bytes identity;
  uint64_t version = 0;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<ComparedEntityItem, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<ComparedEntityItem, core::json::JsonReadError> deserialize(const nlohmann::json& value);
  friend bool operator==(const ComparedEntityItem&, const ComparedEntityItem&) = default;
};

struct SpaceComparisonItem {
  std::string space;
  ComparedCapability capability = ComparedCapability::kv;
  std::vector<ComparedEntityItem> added;
  std::vector<ComparedEntityItem> removed;
  std::vector<ComparedEntityItem> modified;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<SpaceComparisonItem, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<SpaceComparisonItem, core::json::JsonReadError> deserialize(const nlohmann::json& value);
  friend bool operator==(const SpaceComparisonItem&, const SpaceComparisonItem&) = default;
};

struct BranchComparisonItem {
  std::string branch_a;
  std::string branch_b;
  std::vector<SpaceComparisonItem> spaces;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<BranchComparisonItem, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<BranchComparisonItem, core::json::JsonReadError> deserialize(const nlohmann::json& value);
  friend bool operator==(const BranchComparisonItem&, const BranchComparisonItem&) = default;
};

}  // namespace morvex::executor::types::kv_branch
