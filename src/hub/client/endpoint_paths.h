// The paths of the hub's endpoints, all GET under /v1/. Names and hashes
// enter as their validated text without escaping: their alphabets (lower-case
// letters, digits, `-`, `/` and the hash's `:`) need none, and a branch of
// several segments keeps its `/` separators in the path.
#pragma once

#include <string>

#include "hub/protocol/branch_name.h"
#include "hub/protocol/dataset_name.h"
#include "hub/protocol/hash.h"

namespace morvex::hub::client {

inline constexpr const char* kInfoPath = "/v1/info";
inline constexpr const char* kDatasetsPath = "/v1/datasets";

std::string dataset_path(const protocol::DatasetName& dataset);
std::string ref_list_path(const protocol::DatasetName& dataset);
std::string ref_path(const protocol::DatasetName& dataset, const protocol::name::BranchName& branch);
std::string manifest_path(const protocol::Hash& hash);
std::string object_path(const protocol::Hash& hash);

}  // namespace morvex::hub::client
