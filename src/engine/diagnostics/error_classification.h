// The classification that every engine error carries besides its message:
// ErrorClass (what went wrong), RetryPolicy (whether the same request may be
// sent again), CommitOutcomeStatus (what is known of a write's fate),
// ErrorProfile (the registry group of a code) and ErrorDetail (one structured
// key/value fact). The first three and ErrorDetail are part of the public
// error status, so their JSON forms live here too.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvex::engine::diagnostics {

enum class ErrorClass : uint8_t {
  NotFound,
  AlreadyExists,
  InvalidArgument,
  FailedPrecondition,
  AccessDenied,
  Conflict,
  AmbiguousCommit,
  HistoryUnavailable,
  Unsupported,
  ResourceExhausted,
  Unavailable,
  Io,
  Corruption,
  DataLoss,
  Serialization,
  Internal,
};
inline constexpr size_t kErrorClassCount = 16;

enum class RetryPolicy : uint8_t {
  Never,
  AfterStateChange,
  SameRequest,
  IdempotentOnly,
  Unknown,
};
inline constexpr size_t kRetryPolicyCount = 5;

enum class CommitOutcomeStatus : uint8_t {
  NotApplicable,
  NotStarted,
  DefinitelyNotCommitted,
  MaybeCommitted,
  CommittedPostCommitFailed,
};
inline constexpr size_t kCommitOutcomeStatusCount = 5;

// The registry group of a code; each group has default texts and classes.
enum class ErrorProfile : uint8_t {
  InvalidInput,
  NotFound,
  Conflict,
  Unavailable,
  AmbiguousCommit,
  LayoutIncompatible,
  DataFailedValidation,
  RuntimeClosed,
  Internal,
};
inline constexpr size_t kErrorProfileCount = 9;

// snake_case names, as written in JSON ("failed_precondition", "same_request").
std::string_view name(ErrorClass value);
std::string_view name(RetryPolicy value);
std::string_view name(CommitOutcomeStatus value);
// The member name ("DataFailedValidation").
std::string_view name(ErrorProfile value);

// Exact, case-sensitive lookups by snake_case name.
std::optional<ErrorClass> error_class_from_name(std::string_view text);
std::optional<RetryPolicy> retry_policy_from_name(std::string_view text);
std::optional<CommitOutcomeStatus> commit_outcome_from_name(std::string_view text);

inline std::string to_string(ErrorClass value) { return std::string(name(value)); }
inline std::string to_string(RetryPolicy value) { return std::string(name(value)); }
inline std::string to_string(CommitOutcomeStatus value) { return std::string(name(value)); }
inline std::string to_string(ErrorProfile value) { return std::string(name(value)); }

struct ErrorDetail {
  std::string key;
  std::string value;

  // Copies both texts.
  static ErrorDetail make(std::string_view key, std::string_view value) {
    return ErrorDetail{std::string(key), std::string(value)};
  }
  bool operator==(const ErrorDetail&) const = default;
};

std::string debug_string(const ErrorDetail& detail);  // ErrorDetail { key: "k", value: "v" }

// JSON forms. Writers give a string (or {"key","value"} for a detail); readers
// take the string form or a one-member object {"<name>": null}, and a detail
// also as a two-string array [key, value]. Reader failures are the record
// reader's standard wording ("unknown variant ...", "invalid type: ...").
nlohmann::json to_json(ErrorClass value);
nlohmann::json to_json(RetryPolicy value);
nlohmann::json to_json(CommitOutcomeStatus value);
nlohmann::json to_json(const ErrorDetail& detail);
nlohmann::json to_json(const std::vector<ErrorDetail>& details);

Result<ErrorClass, std::string> error_class_from_json(const nlohmann::json& value);
Result<RetryPolicy, std::string> retry_policy_from_json(const nlohmann::json& value);
Result<CommitOutcomeStatus, std::string> commit_outcome_from_json(const nlohmann::json& value);
Result<ErrorDetail, std::string> error_detail_from_json(const nlohmann::json& value);
Result<std::vector<ErrorDetail>, std::string> error_details_from_json(const nlohmann::json& value);

}  // namespace morvex::engine::diagnostics
