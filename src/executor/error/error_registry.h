// The public error-code registry: for a code text, the fixed facts every
// status of that code carries (class, retry policy, commit outcome, the hint
// that becomes `suggested_fix`, the docs path). It joins the engine's own
// catalogue (asked first), the executor's table and the inference table. All
// static data: lookups allocate nothing and are safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/diagnostics/error_classification.h"
#include "engine/diagnostics/error_registry.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::error {

using engine::diagnostics::CommitOutcomeStatus;
using engine::diagnostics::ErrorClass;
using engine::diagnostics::RetryPolicy;
// A public entry has the same columns as an engine entry; `suggested_fix` is
// the hint and `docs_slug` the docs path.
using PublicErrorCodeEntry = engine::diagnostics::ErrorCodeRegistryEntry;

// The executor's own codes, in table order.
std::span<const PublicErrorCodeEntry> executor_error_codes();
// Codes the executor uses while a command family is still being built; kept
// apart so the executor table above stays the published set.
std::span<const PublicErrorCodeEntry> interim_executor_error_codes();
// The `inference.<reason>` codes, in table order.
std::span<const PublicErrorCodeEntry> inference_error_codes();

// Exact, case-sensitive lookup: the engine's registry first, then the
// executor table (interim entries after it), then the inference table.
std::optional<PublicErrorCodeEntry> public_error_code_entry(std::string_view code);

// True for after_state_change, same_request and idempotent_only.
constexpr bool is_retryable(RetryPolicy policy) {
  return policy == RetryPolicy::AfterStateChange || policy == RetryPolicy::SameRequest ||
         policy == RetryPolicy::IdempotentOnly;
}

inline constexpr std::string_view kUnregisteredCode = executor_codes::kInternalUnregisteredCode;
inline constexpr std::string_view kCommandNotBuiltCode = executor_codes::kUnsupportedCommandNotBuilt;

}  // namespace morvex::executor::error
