// Names and renderings of publish results.
#include "storage/backend/publish_outcome.h"

#include "core/enum_names.h"

namespace morvex::storage::backend {

// Renders publish results as text and builds the error for a create-only target that already
// exists. Failure kinds have two spellings in separate tables: the snake_case one goes into
// to_string, the enumerator's own into debug_string. The two-valued enums use a plain conditional
// instead, so a value added to either would take the second name until its function is extended.
std::string_view name(PublishMode mode) { return mode == PublishMode::CreateOnly ? "CreateOnly" : "Replace"; }

std::string_view name(PublishDurability durability) {
  return durability == PublishDurability::Durable ? "Durable" : "NonDurable";
}

std::string debug_string(const PublishOutcome& outcome) {
  return "PublishOutcome { object: " + storage::debug_string(outcome.object) +
         ", metadata: " + debug_string(outcome.metadata) + ", durability: " + std::string(name(outcome.durability)) +
         " }";
}

// Each kind is paired with its text explicitly, so a new kind needs an entry here and in the
// variant table below.
constexpr core::EnumName<PublishFailureKind> kPublishFailureKindNames[] = {
    {PublishFailureKind::Unsupported, "unsupported"},
    {PublishFailureKind::PreconditionFailed, "precondition_failed"},
    {PublishFailureKind::FailedBeforeVisibility, "failed_before_visibility"},
    {PublishFailureKind::VisibilityUnknown, "visibility_unknown"},
    {PublishFailureKind::VisibleDurabilityUnconfirmed, "visible_durability_unconfirmed"},
};
std::string_view name(PublishFailureKind kind) {
  return core::enum_name(kPublishFailureKindNames, kind, "unsupported");
}

constexpr core::EnumName<PublishFailureKind> kPublishFailureKindVariantNames[] = {
    {PublishFailureKind::Unsupported, "Unsupported"},
    {PublishFailureKind::PreconditionFailed, "PreconditionFailed"},
    {PublishFailureKind::FailedBeforeVisibility, "FailedBeforeVisibility"},
    {PublishFailureKind::VisibilityUnknown, "VisibilityUnknown"},
    {PublishFailureKind::VisibleDurabilityUnconfirmed, "VisibleDurabilityUnconfirmed"},
};
std::string_view variant_name(PublishFailureKind kind) {
  return core::enum_name(kPublishFailureKindVariantNames, kind, "Unsupported");
}

PublishError PublishError::precondition_failed(ObjectName object, std::string message) {
  return PublishError(std::move(object), BackendError(BackendErrorKind::AlreadyExists, std::move(message)),
                      PublishFailureKind::PreconditionFailed);
}

std::string PublishError::to_string() const {
  // With kind PreconditionFailed, object text a and source message exists, this gives "publish
  // precondition_failed failed for a: exists".
  return "publish " + std::string(name(kind_)) + " failed for " + object_.text() + ": " + source_.message();
}

std::string PublishError::debug_string() const {
  // The storage:: qualifier is required: inside this member the bare name would find
  // PublishError::debug_string, which takes no argument.
  return "PublishError { object: " + storage::debug_string(object_) + ", source: " + source_.debug_string() +
         ", kind: " + std::string(variant_name(kind_)) + " }";
}

}  // namespace morvex::storage::backend
