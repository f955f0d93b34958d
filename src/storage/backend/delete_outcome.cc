// Names and renderings of delete results.
#include "storage/backend/delete_outcome.h"

namespace morvex::storage::backend {

std::string debug_string(const DeleteOutcome& outcome) {
  return "DeleteOutcome { object: " + storage::debug_string(outcome.object) +
         ", already_absent: " + (outcome.already_absent ? "true" : "false") +
         ", durability: " + std::string(name(outcome.durability)) + " }";
}

std::string_view name(DeleteFailureKind kind) {
  switch (kind) {
    case DeleteFailureKind::FailedBeforeRemoval: return "failed_before_removal";
    case DeleteFailureKind::RemovalUnknown: return "removal_unknown";
    case DeleteFailureKind::RemovedDurabilityUnconfirmed: return "removed_durability_unconfirmed";
  }
  return "failed_before_removal";
}

std::string_view variant_name(DeleteFailureKind kind) {
  switch (kind) {
    case DeleteFailureKind::FailedBeforeRemoval: return "FailedBeforeRemoval";
    case DeleteFailureKind::RemovalUnknown: return "RemovalUnknown";
    case DeleteFailureKind::RemovedDurabilityUnconfirmed: return "RemovedDurabilityUnconfirmed";
  }
  return "FailedBeforeRemoval";
}

std::string DeleteError::to_string() const {
  return "delete " + std::string(name(kind_)) + " failed for " + object_.text() + ": " + source_.message();
}

std::string DeleteError::debug_string() const {
  return "DeleteError { object: " + storage::debug_string(object_) + ", source: " + source_.debug_string() +
         ", kind: " + std::string(variant_name(kind_)) + " }";
}

}  // namespace morvex::storage::backend
