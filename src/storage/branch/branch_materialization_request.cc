// Materialization requests and the numbering of their output tables.
#include "storage/branch/branch_materialization_request.h"

namespace morvex::storage::branch {

// Builds requests from handles, and writes and parses the names of output tables. The prefix is
// checked here, before it becomes part of any table name; the explicit length 2 is needed because
// a plain literal would end at its zero byte. A request filled in by hand skips these checks and
// may leave out the expectations.
Result<BranchMaterializationRequest, BranchRuntimeError> BranchMaterializationRequest::from_handle(
    const BranchMaterializationHandle& handle, std::string output_identity_prefix) {
  if (output_identity_prefix.empty()) {
    return std::unexpected(branch_error::InvalidConfig{"output_identity_prefix", "must not be empty"});
  }
  if (output_identity_prefix.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::unexpected(
        branch_error::InvalidConfig{"output_identity_prefix", "must be an opaque single component"});
  }
  BranchMaterializationRequest request;
  request.expected_fork_version = handle.fork_version;
  request.output_identity_prefix = std::move(output_identity_prefix);
  request.branch_id = handle.branch_id;
  request.layer_index = handle.layer_index;
  request.expected_source_branch_id = handle.source_branch_id;
  return request;
}

// A single expectation counts as none, since half an identity cannot be compared with a layer's
// tag.
std::optional<BranchMaterializationLayerTag> BranchMaterializationRequest::expected_source_identity() const {
  if (!expected_source_branch_id || !expected_fork_version) return std::nullopt;
  return BranchMaterializationLayerTag{*expected_source_branch_id, *expected_fork_version};
}

// Prefix "m", layer 2 and number 15 give "m-layer-2-table-15". The parser below builds the same
// head, so the two must change together.
std::string materialized_table_output_identity(std::string_view prefix, size_t layer_index, uint64_t number) {
  std::string text(prefix);
  text += "-layer-";
  text += std::to_string(layer_index);
  text += "-table-";
  text += std::to_string(number);
  return text;
}

std::optional<uint64_t> materialized_table_output_index(std::string_view identity, std::string_view prefix,
                                                        size_t layer_index) {
  std::string head(prefix);
  head += "-layer-";
  head += std::to_string(layer_index);
  head += "-table-";
  // Requires at least one character after the head. The head ends in "-table-", so layer 1 does
  // not match a name of layer 12.
  if (identity.size() <= head.size() || identity.substr(0, head.size()) != head) return std::nullopt;
  uint64_t value = 0;
  for (char c : identity.substr(head.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. For 18446744073709551615 the last step
    // has value 1844674407370955161 and digit 5, which just fits; with digit 6 the limit is one
    // lower and the name is rejected.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string debug_string(const BranchMaterializationHandle& handle) {
  return "BranchMaterializationHandle { branch_id: " + core::to_string(handle.branch_id) +
         ", source_branch_id: " + core::to_string(handle.source_branch_id) +
         ", fork_version: " + core::to_string(handle.fork_version) +
         ", layer_index: " + std::to_string(handle.layer_index) + " }";
}

std::string debug_string(const BranchMaterializationRequest& request) {
  // Missing expectations print as None, which tells them apart from real values.
  return "BranchMaterializationRequest { expected_fork_version: " +
         (request.expected_fork_version ? core::to_string(*request.expected_fork_version) : std::string("None")) +
         ", output_identity_prefix: \"" + request.output_identity_prefix +
         "\", branch_id: " + core::to_string(request.branch_id) +
         ", layer_index: " + std::to_string(request.layer_index) + ", expected_source_branch_id: " +
         (request.expected_source_branch_id ? core::to_string(*request.expected_source_branch_id)
                                            : std::string("None")) +
         " }";
}

}  // namespace morvex::storage::branch
