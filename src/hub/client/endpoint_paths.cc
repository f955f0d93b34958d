// Endpoint path templates.
#include "hub/client/endpoint_paths.h"

namespace morvex::hub::client {

std::string dataset_path(const protocol::DatasetName& dataset) { return "/v1/datasets/" + dataset.text(); }

// Extends dataset_path, so a change of the dataset route moves this one too.
std::string ref_list_path(const protocol::DatasetName& dataset) { return dataset_path(dataset) + "/refs"; }

// A route of its own beside /v1/datasets: dataset "squad" with branch "dev/fix" gives
// "/v1/refs/squad/dev/fix".
std::string ref_path(const protocol::DatasetName& dataset, const protocol::name::BranchName& branch) {
  return "/v1/refs/" + dataset.text() + "/" + branch.text();
}

std::string manifest_path(const protocol::Hash& hash) { return "/v1/manifests/" + hash.text(); }

std::string object_path(const protocol::Hash& hash) { return "/v1/objects/" + hash.text(); }

}  // namespace morvex::hub::client
