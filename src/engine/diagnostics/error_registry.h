// The engine's fixed catalogue of error codes `<class>.engine.<subject>`:
// each listed code's profile, and the rules that derive from a profile and a
// code everything an error status shows besides its message (class, retry
// policy, commit outcome, title, suggested fix, docs slug, details schema).
// Nothing is added at run time; lookups allocate nothing and are safe from
// any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/diagnostics/error_classification.h"
#include "engine/diagnostics/registered_error_codes.h"

namespace morvex::engine::diagnostics {

struct ErrorCodeRegistryEntry {
  std::string_view code;       // the code passed in, or the registry's own copy
  std::string_view title;      // static
  std::string_view suggested_fix;  // static
  std::string_view docs_slug;  // the code again
  std::string_view details_schema;  // static, "morvex.error.details.<area>.v1"
  ErrorClass error_class;
  RetryPolicy retry_policy;
  CommitOutcomeStatus commit_outcome;
};

// Every listed code once, grouped by profile in the catalogue's order.
std::span<const RegisteredErrorCode> registered_error_codes();

// The profile the catalogue lists the code with; none when unlisted.
std::optional<ErrorProfile> class_for_code(std::string_view code);

// Derived for any profile and any text, listed or not. The entry's code and
// docs slug view `code`, so it must outlive the entry.
ErrorCodeRegistryEntry registry_entry(ErrorProfile profile, std::string_view code);

// The entry of a listed code, viewing the registry's own copy; none otherwise.
std::optional<ErrorCodeRegistryEntry> error_code_registry_entry(std::string_view code);

}  // namespace morvex::engine::diagnostics
