#include "engine/diagnostics/engine_error.h"

#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "core/json/json_writer.h"
#include "engine/diagnostics/error_registry.h"
#include "storage/api/storage_api_error.h"

namespace morvex::engine::diagnostics {

struct EngineError::Payload {
  std::string code;
  std::string message;
  std::string_view suggested_fix;  // static registry text
  std::vector<ErrorDetail> details;
  std::vector<std::string> hints;
  Source source;
};

EngineError::EngineError(std::shared_ptr<const Payload> payload, ErrorClass error_class, RetryPolicy retry_policy,
                         CommitOutcomeStatus commit_outcome, ErrorProfile profile)
    : payload_(std::move(payload)),
      error_class_(error_class),
      retry_policy_(retry_policy),
      commit_outcome_(commit_outcome),
      profile_(profile) {}

EngineError EngineError::build(std::string_view code, std::string message, std::vector<ErrorDetail> details,
                               std::vector<std::string> hints, Source source) {
  ErrorProfile profile = class_for_code(code).value_or(ErrorProfile::Internal);
  ErrorCodeRegistryEntry entry = registry_entry(profile, code);
  auto payload = std::make_shared<Payload>(Payload{
      .code = std::string(code),
      .message = std::move(message),
      .suggested_fix = entry.suggested_fix,
      .details = std::move(details),
      .hints = std::move(hints),
      .source = std::move(source),
  });
  return EngineError(std::move(payload), entry.error_class, entry.retry_policy, entry.commit_outcome, profile);
}

EngineError EngineError::invalid_input(std::string_view code, std::string message) {
  return build(code, std::move(message));
}
EngineError EngineError::not_found(std::string_view code, std::string message) {
  return build(code, std::move(message));
}
EngineError EngineError::conflict(std::string_view code, std::string message) {
  return build(code, std::move(message));
}
EngineError EngineError::corruption(std::string_view code, std::string message) {
  return build(code, std::move(message));
}
EngineError EngineError::incompatible_layout(std::string_view code, std::string message) {
  return build(code, std::move(message));
}

EngineError EngineError::with_context(std::string_view code, std::string_view message,
                                      std::vector<ErrorDetail> details, std::vector<std::string> hints,
                                      storage::api::StorageApiError source) {
  return build(code, std::string(message), std::move(details), std::move(hints),
               core::make_error_source(std::move(source)));
}

std::string_view EngineError::code() const { return payload_->code; }
std::string_view EngineError::message() const { return payload_->message; }
std::string_view EngineError::suggested_fix() const { return payload_->suggested_fix; }
const std::vector<ErrorDetail>& EngineError::details() const { return payload_->details; }
const std::vector<std::string>& EngineError::hints() const { return payload_->hints; }
const EngineError::Source& EngineError::source() const { return payload_->source; }

EngineErrorStatus EngineError::status() const {
  return EngineErrorStatus{
      .code = payload_->code,
      .message = payload_->message,
      .suggested_fix = std::string(payload_->suggested_fix),
      .details = payload_->details,
      .hints = payload_->hints,
      .error_class = error_class_,
      .retry_policy = retry_policy_,
      .commit_outcome = commit_outcome_,
  };
}

std::string EngineError::to_string() const { return payload_->code + ": " + payload_->message; }

std::string EngineError::debug_string() const {
  std::string text = "EngineError { code: " + core::json::quoted(payload_->code) +
                     ", message: " + core::json::quoted(payload_->message) + ", class: " +
                     std::string(name(error_class_)) + ", retry_policy: " + std::string(name(retry_policy_)) +
                     ", commit_outcome: " + std::string(name(commit_outcome_)) + ", profile: " +
                     std::string(name(profile_)) + ", details: [";
  for (size_t i = 0; i < payload_->details.size(); ++i) {
    if (i > 0) text += ", ";
    text += diagnostics::debug_string(payload_->details[i]);
  }
  text += "], hints: " + core::json::to_compact_text(nlohmann::json(payload_->hints));
  if (payload_->source) text += ", source: " + payload_->source->debug_string();
  return text + " }";
}

}  // namespace morvex::engine::diagnostics
