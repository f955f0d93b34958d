/*
 * Copies what rendering needs out of the runtime's error into a self-contained record, then turns
 * its availability facts into JSON. The copy holds its own strings, with enums already replaced by
 * their names, so it stays usable after the error is gone.
 */
#include "executor/error/inference_error_report.h"

#include <nlohmann/json.hpp>

#include "inference/error/inference_error.h"

namespace morvex::executor::error {

nlohmann::json to_value_tree(const AvailabilityDetails& details) {
  // nlohmann::json sorts object keys, so the order of these assignments does not show in the
  // result.
  nlohmann::json object = nlohmann::json::object();
  object["model"] = details.model;
  object["provider"] = details.provider;
  object["availability"] = details.availability;
  // Presence decides, not content: a size_bytes of 0 is written as 0, while an unset one yields no
  // key rather than null.
  if (details.pull_spec) object["pull_spec"] = *details.pull_spec;
  if (details.size_bytes) object["size_bytes"] = *details.size_bytes;
  if (details.key_env_var) object["key_env_var"] = *details.key_env_var;
  if (details.config_key) object["config_key"] = *details.config_key;
  if (details.collection) object["collection"] = *details.collection;
  return object;
}

InferenceErrorReport report_of(const inference::error::InferenceError& error) {
  InferenceErrorReport report{std::string(error.code()), error.public_message(), std::nullopt};
  if (const auto* details = error.details()) {
    // Positional: neighbouring fields share types, so a swapped pair would still compile.
    report.availability = AvailabilityDetails{details->model,
                                              std::string(inference::settings::name(details->provider)),
                                              std::string(inference::registry::name(details->availability)),
                                              details->pull_spec,
                                              details->size_bytes,
                                              details->key_env_var,
                                              details->config_key,
                                              details->collection};
  }
  return report;
}

}  // namespace morvex::executor::error
