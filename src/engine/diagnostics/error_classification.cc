/*
 * Converts the error enumerations and error details to and from their text and JSON forms. One
 * name table per enumeration serves both directions: writing indexes the table by the enumerator's
 * value, and reading searches it and casts the position back. The JSON readers return a message
 * string on failure, naming the unexpected type, the missing field or the unknown name. Lists of
 * details are read and written element by element through the functions for a single detail.
 */
#include "engine/diagnostics/error_classification.h"

#include <nlohmann/json.hpp>
#include <span>

#include "core/json/json_messages.h"

namespace morvex::engine::diagnostics {

namespace {

// The position of a name is the numeric value of its enumerator, so "invalid_argument" at index 2
// belongs to the enumerator with value 2. Reordering one side alone changes the meaning of names
// without a compile error, and a table with too few names compiles too, with empty names at its
// end.
constexpr std::array<std::string_view, kErrorClassCount> kErrorClassNames = {
    "not_found",    "already_exists",     "invalid_argument", "failed_precondition",
    "access_denied", "conflict",          "ambiguous_commit", "history_unavailable",
    "unsupported",  "resource_exhausted", "unavailable",      "io",
    "corruption",   "data_loss",          "serialization",    "internal",
};
constexpr std::array<std::string_view, kRetryPolicyCount> kRetryPolicyNames = {
    "never", "after_state_change", "same_request", "idempotent_only", "unknown",
};
constexpr std::array<std::string_view, kCommitOutcomeStatusCount> kCommitOutcomeNames = {
    "not_applicable", "not_started", "definitely_not_committed", "maybe_committed",
    "committed_post_commit_failed",
};
// Only name() reads this table; the three above are also searched when text or JSON is parsed.
constexpr std::array<std::string_view, kErrorProfileCount> kErrorProfileNames = {
    "InvalidInput",         "NotFound",      "Conflict", "Unavailable", "AmbiguousCommit", "LayoutIncompatible",
    "DataFailedValidation", "RuntimeClosed", "Internal",
};

// The match is exact, including case, and the position found is what callers cast to the
// enumerator.
std::optional<size_t> index_of(std::span<const std::string_view> names, std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return std::nullopt;
}

// Lists the accepted names in table order, each in backquotes and separated by commas, after the
// name that was found.
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  std::string message = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += "`" + std::string(names[i]) + "`";
  }
  return message;
}

// A unit-only enumeration: "name", or {"name": null}.
template <class E, size_t N>
Result<E, std::string> enum_from_json(const nlohmann::json& value, const std::array<std::string_view, N>& names) {
  // Points at the string inside the JSON value, either the text itself or the member's key, so no
  // copy is made before the lookup.
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // An empty object has no first member to look at, so the size is tested before begin() is
    // used.
    if (value.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    auto member = value.begin();
    // The member's value is tested before its name, so {"bogus": 1} is reported for the number and
    // not for the unknown name.
    if (!member.value().is_null())
      return std::unexpected(core::json::value_type_message(member.value(), "unit variant"));
    text = &member.key();
  } else {
    return std::unexpected(core::json::value_type_message(value, "string or map"));
  }
  auto index = index_of(names, *text);
  if (!index) return std::unexpected(unknown_variant_message(*text, names));
  // The table has one slot per enumerator, so a position found in it converts straight to the
  // enumeration.
  return static_cast<E>(*index);
}

Result<std::string, std::string> string_field(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(core::json::value_type_message(value, "a string"));
  return value.get<std::string>();
}

}  // namespace

// The index is not range checked in these four functions, so the value has to be a declared
// enumerator.
std::string_view name(ErrorClass value) { return kErrorClassNames[static_cast<size_t>(value)]; }
std::string_view name(RetryPolicy value) { return kRetryPolicyNames[static_cast<size_t>(value)]; }
std::string_view name(CommitOutcomeStatus value) { return kCommitOutcomeNames[static_cast<size_t>(value)]; }
std::string_view name(ErrorProfile value) { return kErrorProfileNames[static_cast<size_t>(value)]; }

// Unlike the JSON readers, the lookups by name give no message: unknown text simply yields
// nullopt.
std::optional<ErrorClass> error_class_from_name(std::string_view text) {
  auto index = index_of(kErrorClassNames, text);
  return index ? std::optional(static_cast<ErrorClass>(*index)) : std::nullopt;
}
std::optional<RetryPolicy> retry_policy_from_name(std::string_view text) {
  auto index = index_of(kRetryPolicyNames, text);
  return index ? std::optional(static_cast<RetryPolicy>(*index)) : std::nullopt;
}
std::optional<CommitOutcomeStatus> commit_outcome_from_name(std::string_view text) {
  auto index = index_of(kCommitOutcomeNames, text);
  return index ? std::optional(static_cast<CommitOutcomeStatus>(*index)) : std::nullopt;
}

std::string debug_string(const ErrorDetail& detail) {
  return "ErrorDetail { key: " + core::json::quoted(detail.key) + ", value: " + core::json::quoted(detail.value) +
         " }";
}

// Writes the plain string form, which is one of the two forms enum_from_json accepts, so a written
// value reads back as the same enumerator.
nlohmann::json to_json(ErrorClass value) { return std::string(name(value)); }
nlohmann::json to_json(RetryPolicy value) { return std::string(name(value)); }
nlohmann::json to_json(CommitOutcomeStatus value) { return std::string(name(value)); }

nlohmann::json to_json(const ErrorDetail& detail) {
  // Members in declaration order; nlohmann's object sorts keys, and "key" < "value" already.
  return nlohmann::json{{"key", detail.key}, {"value", detail.value}};
}

nlohmann::json to_json(const std::vector<ErrorDetail>& details) {
  // Made an array explicitly, because a default JSON value is null and an empty list would then be
  // written as null instead of [].
  nlohmann::json array = nlohmann::json::array();
  for (const auto& detail : details) array.push_back(to_json(detail));
  return array;
}

Result<ErrorClass, std::string> error_class_from_json(const nlohmann::json& value) {
  return enum_from_json<ErrorClass>(value, kErrorClassNames);
}
Result<RetryPolicy, std::string> retry_policy_from_json(const nlohmann::json& value) {
  return enum_from_json<RetryPolicy>(value, kRetryPolicyNames);
}
Result<CommitOutcomeStatus, std::string> commit_outcome_from_json(const nlohmann::json& value) {
  return enum_from_json<CommitOutcomeStatus>(value, kCommitOutcomeNames);
}

// Accepts an object with both members or an array in field order, so {"key": "a", "value": "b"}
// and ["a", "b"] give the same detail.
Result<ErrorDetail, std::string> error_detail_from_json(const nlohmann::json& value) {
  ErrorDetail detail;
  if (value.is_object()) {
    // Other members are ignored.
    auto key = value.find("key");
    // Both members are looked up before either is converted, so {"key": 1} is reported as a
    // missing `value` and not as a wrong type.
    if (key == value.end()) return std::unexpected(std::string("missing field `key`"));
    auto val = value.find("value");
    if (val == value.end()) return std::unexpected(std::string("missing field `value`"));
    MORVEX_ASSIGN_OR_RETURN(detail.key, string_field(*key));
    MORVEX_ASSIGN_OR_RETURN(detail.value, string_field(*val));
    return detail;
  }
  if (value.is_array()) {
    // The exact length is required before the elements are indexed; an array of one gives "invalid
    // length 1, expected struct ErrorDetail with 2 elements".
    if (value.size() != 2)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct ErrorDetail with 2 elements");
    MORVEX_ASSIGN_OR_RETURN(detail.key, string_field(value[0]));
    MORVEX_ASSIGN_OR_RETURN(detail.value, string_field(value[1]));
    return detail;
  }
  return std::unexpected(core::json::value_type_message(value, "struct ErrorDetail"));
}

// The first element that fails ends the call with that element's message, which does not tell its
// position, and the details read before it are dropped. An empty array gives an empty list.
Result<std::vector<ErrorDetail>, std::string> error_details_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(core::json::value_type_message(value, "a sequence"));
  std::vector<ErrorDetail> details;
  details.reserve(value.size());
  for (const auto& element : value) {
    MORVEX_ASSIGN_OR_RETURN(auto detail, error_detail_from_json(element));
    details.push_back(std::move(detail));
  }
  return details;
}

}  // namespace morvex::engine::diagnostics
