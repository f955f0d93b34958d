/*
 * Builds error values from a code and a message and reads them back as fields, as text or as a
 * plain status copy. Every construction here ends in build, which asks the registry about the
 * code, keeps the resulting classification inline and moves the texts, details, hints and source
 * into one shared block. Wrapping a storage error only adds that error as the source before taking
 * the same path. The accessors and both text forms then read from the block and the classification
 * without changing either.
 */
#include "engine/diagnostics/engine_error.h"

#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_writer.h"
#include "engine/diagnostics/error_registry.h"
#include "storage/api/storage_api_error.h"

namespace morvex::engine::diagnostics {

// Defined here because the header only declares it, so its fields can change without touching the
// class definition.
struct EngineError::Payload {
  std::string code;
  std::string message;
  std::string_view suggested_fix;  // static registry text
  std::vector<ErrorDetail> details;
  std::vector<std::string> hints;
  Source source;
};

EngineError EngineError::build(std::string_view code, std::string message, std::vector<ErrorDetail> details,
                               std::vector<std::string> hints, Source source) {
  // The fallback is what keeps build from failing on a code without a class. The code's text is
  // still stored as given, so the caller sees the original code beside the Internal
  // classification.
  ErrorProfile profile = class_for_code(code).value_or(ErrorProfile::Internal);
  ErrorCodeRegistryEntry entry = registry_entry(profile, code);
  const Classification classification{profile, entry.error_class, entry.retry_policy, entry.commit_outcome};
  Payload payload{
      .code = std::string(code),
      .message = std::move(message),
      .suggested_fix = entry.suggested_fix,
      .details = std::move(details),
      .hints = std::move(hints),
      .source = std::move(source),
  };
  return EngineError(Shared(classification, std::move(payload)));
}

EngineError EngineError::with_context(std::string_view code, std::string_view message,
                                      std::vector<ErrorDetail> details, std::vector<std::string> hints,
                                      storage::api::StorageApiError source) {
  return build(code, std::string(message), std::move(details), std::move(hints),
               core::make_error_source(std::move(source)));
}

// The views and references returned from here on point into the shared block, so they must not
// outlive the last copy of the error.
std::string_view EngineError::code() const { return shared_.payload().code; }
std::string_view EngineError::message() const { return shared_.payload().message; }
std::string_view EngineError::suggested_fix() const { return shared_.payload().suggested_fix; }
const std::vector<ErrorDetail>& EngineError::details() const { return shared_.payload().details; }
const std::vector<std::string>& EngineError::hints() const { return shared_.payload().hints; }
const EngineError::Source& EngineError::source() const { return shared_.payload().source; }

EngineErrorStatus EngineError::status() const {
  // Texts and lists are copied, and the suggested fix becomes an owned string, so the status stays
  // usable after the error is gone.
  return EngineErrorStatus{
      .code = shared_.payload().code,
      .message = shared_.payload().message,
      .suggested_fix = std::string(shared_.payload().suggested_fix),
      .details = shared_.payload().details,
      .hints = shared_.payload().hints,
      .error_class = error_class(),
      .retry_policy = retry_policy(),
      .commit_outcome = commit_outcome(),
  };
}

std::string EngineError::to_string() const { return shared_.payload().code + ": " + shared_.payload().message; }

// Prints everything to_string leaves out except the suggested fix. Code and message go through the
// JSON quoting helper, which keeps quotes inside them apart from the surrounding text.
std::string EngineError::debug_string() const {
  std::string text = "EngineError { code: " + core::json::quoted(shared_.payload().code) +
                     ", message: " + core::json::quoted(shared_.payload().message) +
                     ", class: " + std::string(name(error_class())) +
                     ", retry_policy: " + std::string(name(retry_policy())) +
                     ", commit_outcome: " + std::string(name(commit_outcome())) +
                     ", profile: " + std::string(name(profile())) + ", details: [";
  for (size_t i = 0; i < shared_.payload().details.size(); ++i) {
    if (i > 0) text += ", ";
    text += diagnostics::debug_string(shared_.payload().details[i]);
  }
  text += "], hints: " + core::json::to_compact_text(nlohmann::json(shared_.payload().hints));
  // Appended only when a source is set, since the pointer may be null; the source prints itself
  // through its own debug_string.
  if (shared_.payload().source) text += ", source: " + shared_.payload().source->debug_string();
  return text + " }";
}

}  // namespace morvex::engine::diagnostics
