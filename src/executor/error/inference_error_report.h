// What rendering reads of an inference runtime failure: its registered
// `inference.<reason>` code, its public message (secrets already redacted by
// the runtime) and, for failures of a model's availability check, the
// availability facts. The inference runtime hands its errors to the executor
// in this form, so the error model does not depend on the runtime.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace morvex::inference::error {
class InferenceError;
}

namespace morvex::executor::error {

struct AvailabilityDetails {
  std::string model;
  std::string provider;
  std::string availability;  // the availability kind's snake_case name
  std::optional<std::string> pull_spec;
  std::optional<uint64_t> size_bytes;
  std::optional<std::string> key_env_var;
  std::optional<std::string> config_key;
  std::optional<std::string> collection;
  bool operator==(const AvailabilityDetails&) const = default;
};

// An object value; absent optional fields are left out.
nlohmann::json to_value_tree(const AvailabilityDetails& details);

struct InferenceErrorReport {
  std::string code;            // one of the registry's `inference.*` codes
  std::string public_message;  // the error's display text, secrets redacted
  std::optional<AvailabilityDetails> availability;
};

// The report of an inference component error: its dotted code, its public
// message and its availability facts.
InferenceErrorReport report_of(const inference::error::InferenceError& error);

}  // namespace morvex::executor::error
