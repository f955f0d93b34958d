// What asks for an inherited layer to be materialized: the handle returned
// when a layer is marked, the request a driver builds from it, and the
// parsing of output table identities ("<prefix>-layer-<index>-table-<n>") by
// which a retried build continues numbering after the tables an earlier
// attempt already installed.
//
// Plain values; built and read on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_reachability.h"

namespace morvex::storage::branch {

// A marked layer: the child holding it, the layer's source identity and its
// position (0 = nearest) when it was marked.
struct BranchMaterializationHandle {
  core::BranchId branch_id;
  core::BranchId source_branch_id;
  core::CommitVersion fork_version;
  size_t layer_index = 0;

  // The layer's source identity, the key that matches a layer to its replacement tables.
  BranchMaterializationLayerTag source_identity() const { return {source_branch_id, fork_version}; }
  bool operator==(const BranchMaterializationHandle&) const = default;
};

// What marking a layer returns: the handle and the branch's reachability
// taken after the mark.
struct BranchMaterializationMark {
  BranchMaterializationHandle handle;
  BranchReachabilitySnapshot reachability;
};

struct BranchMaterializationRequest {
  // Checked against the layer only when both are present.
  std::optional<core::CommitVersion> expected_fork_version;
  std::string output_identity_prefix;
  core::BranchId branch_id;
  size_t layer_index = 0;
  std::optional<core::BranchId> expected_source_branch_id;

  // InvalidConfig on "output_identity_prefix" for an empty prefix ("must not
  // be empty") or one holding "/" or a zero byte ("must be an opaque single
  // component"); sets both expectations from the handle.
  static Result<BranchMaterializationRequest, BranchRuntimeError> from_handle(const BranchMaterializationHandle& handle,
                                                                              std::string output_identity_prefix);

  // Both expectations, when both are present.
  std::optional<BranchMaterializationLayerTag> expected_source_identity() const;
  bool operator==(const BranchMaterializationRequest&) const = default;
};

// The identity of output table `number` of a layer's materialization.
std::string materialized_table_output_identity(std::string_view prefix, size_t layer_index, uint64_t number);
// n when `identity` is exactly prefix + "-layer-" + layer index + "-table-" +
// the decimal digits of n (fitting 64 bits); none for any other identity.
std::optional<uint64_t> materialized_table_output_index(std::string_view identity, std::string_view prefix,
                                                        size_t layer_index);

std::string debug_string(const BranchMaterializationHandle& handle);
std::string debug_string(const BranchMaterializationRequest& request);

}  // namespace morvex::storage::branch
