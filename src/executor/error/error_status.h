// ErrorStatus: the one public form in which every failure of the command
// surface leaves the system (the argument of the host's native error, the
// body of IPC error envelopes, the `error` of a failed batch item). Twelve
// fields in a fixed order; `retryable` is never stored but always derived
// from the retry policy, so no caller or received JSON can make the two
// disagree.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "engine/diagnostics/error_classification.h"

namespace morvex::core::json {
class JsonWriter;
}

namespace morvex::executor::error {

using engine::diagnostics::CommitOutcomeStatus;
using engine::diagnostics::ErrorClass;
using engine::diagnostics::ErrorDetail;
using engine::diagnostics::RetryPolicy;

struct ErrorStatus {
  ErrorClass error_class = ErrorClass::Internal;  // written as "class"
  std::string code;
  RetryPolicy retry_policy = RetryPolicy::Unknown;
  CommitOutcomeStatus commit_outcome = CommitOutcomeStatus::NotApplicable;
  std::string message;
  std::string suggested_fix;
  std::string docs_url;
  std::string reference_id;
  std::optional<std::string> trace_id;  // left out of JSON when absent
  std::vector<ErrorDetail> details;     // left out of JSON when empty
  std::vector<std::string> hints;       // left out of JSON when empty

  // True exactly for after_state_change, same_request and idempotent_only.
  bool retryable() const;

  // Compact JSON text, entries in declaration order: nine when there is no
  // trace id, no detail and no hint.
  std::string serialize() const;
  void serialize(core::json::JsonWriter& writer) const;
  // The same entries in a value tree (keys in byte order).
  nlohmann::json to_value_tree() const;

  // Reads the object form (unknown keys skipped, repeated ones refused) or the
  // positional array form; any received `retryable` is disregarded. The
  // registry is not consulted: an unknown code is kept as it came.
  static Result<ErrorStatus, core::json::JsonReadError> deserialize(const nlohmann::json& value);
  static Result<ErrorStatus, core::json::JsonReadError> deserialize(const core::json::JsonContent& value,
                                                                    core::json::ContentSource source);

  bool operator==(const ErrorStatus&) const = default;
};

// An optional status as a record entry's value: the status object, or null.
void write_optional_status(core::json::JsonWriter& writer, const std::optional<ErrorStatus>& status);
nlohmann::json optional_status_value_tree(const std::optional<ErrorStatus>& status);
// Null gives no status; any other value is read as a status.
Result<std::optional<ErrorStatus>, core::json::JsonReadError> read_optional_status(
    const core::json::JsonContent& value, core::json::ContentSource source);

}  // namespace morvex::executor::error
