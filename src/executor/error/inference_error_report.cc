#include "executor/error/inference_error_report.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::error {

nlohmann::json to_value_tree(const AvailabilityDetails& details) {
  nlohmann::json object = nlohmann::json::object();
  object["model"] = details.model;
  object["provider"] = details.provider;
  object["availability"] = details.availability;
  if (details.pull_spec) object["pull_spec"] = *details.pull_spec;
  if (details.size_bytes) object["size_bytes"] = *details.size_bytes;
  if (details.key_env_var) object["key_env_var"] = *details.key_env_var;
  if (details.config_key) object["config_key"] = *details.config_key;
  if (details.collection) object["collection"] = *details.collection;
  return object;
}

}  // namespace morvex::executor::error
