// Names and renderings of publish results.
#include "storage/backend/publish_outcome.h"

namespace morvex::storage::backend {

std::string_view name(PublishMode mode) { return mode == PublishMode::CreateOnly ? "CreateOnly" : "Replace"; }

std::string_view name(PublishDurability durability) {
  return durability == PublishDurability::Durable ? "Durable" : "NonDurable";
}

std::string debug_string(const PublishOutcome& outcome) {
  return "PublishOutcome { object: " + storage::debug_string(outcome.object) +
         ", metadata: " + debug_string(outcome.metadata) + ", durability: " + std::string(name(outcome.durability)) +
         " }";
}

std::string_view name(PublishFailureKind kind) {
  switch (kind) {
    case PublishFailureKind::Unsupported: return "unsupported";
    case PublishFailureKind::PreconditionFailed: return "precondition_failed";
    case PublishFailureKind::FailedBeforeVisibility: return "failed_before_visibility";
    case PublishFailureKind::VisibilityUnknown: return "visibility_unknown";
    case PublishFailureKind::VisibleDurabilityUnconfirmed: return "visible_durability_unconfirmed";
  }
  return "unsupported";
}

std::string_view variant_name(PublishFailureKind kind) {
  switch (kind) {
    case PublishFailureKind::Unsupported: return "Unsupported";
    case PublishFailureKind::PreconditionFailed: return "PreconditionFailed";
    case PublishFailureKind::FailedBeforeVisibility: return "FailedBeforeVisibility";
    case PublishFailureKind::VisibilityUnknown: return "VisibilityUnknown";
    case PublishFailureKind::VisibleDurabilityUnconfirmed: return "VisibleDurabilityUnconfirmed";
  }
  return "Unsupported";
}

PublishError PublishError::precondition_failed(ObjectName object, std::string message) {
  return PublishError(std::move(object), BackendError(BackendErrorKind::AlreadyExists, std::move(message)),
                      PublishFailureKind::PreconditionFailed);
}

std::string PublishError::to_string() const {
  return "publish " + std::string(name(kind_)) + " failed for " + object_.text() + ": " + source_.message();
}

std::string PublishError::debug_string() const {
  return "PublishError { object: " + storage::debug_string(object_) + ", source: " + source_.debug_string() +
         ", kind: " + std::string(variant_name(kind_)) + " }";
}

}  // namespace morvex::storage::backend
