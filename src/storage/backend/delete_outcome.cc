// Names and renderings of delete results.
#include "storage/backend/delete_outcome.h"

#include "core/enum_names.h"

namespace morvex::storage::backend {

// Builds the log and debug text for delete results by concatenating fields, with failure kinds
// looked up in two constant tables. The display form of an error takes the snake_case table and
// the source's message, while the debug form takes the CamelCase table and the source's own debug
// text.
std::string debug_string(const DeleteOutcome& outcome) {
  // The durability is a PublishDurability, so this name() is a different overload from the one
  // below for failure kinds.
  return "DeleteOutcome { object: " + storage::debug_string(outcome.object) +
         ", already_absent: " + (outcome.already_absent ? "true" : "false") +
         ", durability: " + std::string(name(outcome.durability)) + " }";
}

// A new failure kind needs a row here and in kDeleteFailureKindVariantNames, as each rendering
// reads its own table.
constexpr core::EnumName<DeleteFailureKind> kDeleteFailureKindNames[] = {
    {DeleteFailureKind::FailedBeforeRemoval, "failed_before_removal"},
    {DeleteFailureKind::RemovalUnknown, "removal_unknown"},
    {DeleteFailureKind::RemovedDurabilityUnconfirmed, "removed_durability_unconfirmed"},
};
std::string_view name(DeleteFailureKind kind) {
  return core::enum_name(kDeleteFailureKindNames, kind, "failed_before_removal");
}

constexpr core::EnumName<DeleteFailureKind> kDeleteFailureKindVariantNames[] = {
    {DeleteFailureKind::FailedBeforeRemoval, "FailedBeforeRemoval"},
    {DeleteFailureKind::RemovalUnknown, "RemovalUnknown"},
    {DeleteFailureKind::RemovedDurabilityUnconfirmed, "RemovedDurabilityUnconfirmed"},
};
std::string_view variant_name(DeleteFailureKind kind) {
  return core::enum_name(kDeleteFailureKindVariantNames, kind, "FailedBeforeRemoval");
}

std::string DeleteError::to_string() const {
  // RemovalUnknown on object "a" gives "delete removal_unknown failed for a: " and then the
  // source's message.
  return "delete " + std::string(name(kind_)) + " failed for " + object_.text() + ": " + source_.message();
}

std::string DeleteError::debug_string() const {
  return "DeleteError { object: " + storage::debug_string(object_) + ", source: " + source_.debug_string() +
         ", kind: " + std::string(variant_name(kind_)) + " }";
}

}  // namespace morvex::storage::backend
