// Construction, messages, codes, classes and debug forms of the storage API's error.
#include "storage/api/storage_api_error.h"

#include "core/enum_names.h"

namespace morvex::storage::api {

using Kind = StorageApiError::Kind;

struct StorageApiError::Payload {
  std::string_view field;
  std::string_view capability;
  std::string_view reason;
  std::string_view resource;
  std::string_view inner_code;
  core::BranchId branch_id;
  uint64_t expected = 0;
  uint64_t actual = 0;
  std::optional<StorageSpaceId> storage_space;
  std::optional<uint64_t> key_fingerprint;
  std::optional<uint64_t> user_key_len;
  CommitAdmissionPressureSeverity severity = CommitAdmissionPressureSeverity::None;
  CommitAdmissionPressureReason pressure_reason = CommitAdmissionPressureReason::None;
  bool retryable = false;
  uint64_t requested_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t limit_bytes = 0;
  std::optional<StorageApiLowerLayer> layer;
  Source source;

  bool operator==(const Payload&) const = default;
};

const StorageApiError::Payload& StorageApiError::payload() const { return error_.payload(); }

// Each factory fills a fresh payload with its fields.
StorageApiError StorageApiError::invalid_argument(std::string_view field, std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::InvalidArgument, [&](Payload& p) {
    p.field = field;
    p.reason = reason;
  }));
}
StorageApiError StorageApiError::unsupported_capability(std::string_view capability, std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::UnsupportedCapability, [&](Payload& p) {
    p.capability = capability;
    p.reason = reason;
  }));
}
StorageApiError StorageApiError::invalid_runtime_state(std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::InvalidRuntimeState, [&](Payload& p) { p.reason = reason; }));
}
StorageApiError StorageApiError::writer_lock_held() { return StorageApiError(Shared(Kind::WriterLockHeld)); }
StorageApiError StorageApiError::branch_not_found(core::BranchId branch_id) {
  return StorageApiError(Shared::filled(Kind::BranchNotFound, [&](Payload& p) { p.branch_id = branch_id; }));
}
StorageApiError StorageApiError::branch_already_exists(core::BranchId branch_id) {
  return StorageApiError(Shared::filled(Kind::BranchAlreadyExists, [&](Payload& p) { p.branch_id = branch_id; }));
}
StorageApiError StorageApiError::branch_generation_mismatch(core::BranchId branch_id, uint64_t expected,
                                                            uint64_t actual) {
  return StorageApiError(Shared::filled(Kind::BranchGenerationMismatch, [&](Payload& p) {
    p.branch_id = branch_id;
    p.expected = expected;
    p.actual = actual;
  }));
}
StorageApiError StorageApiError::branch_has_dependent_children(core::BranchId branch_id) {
  return StorageApiError(
      Shared::filled(Kind::BranchHasDependentChildren, [&](Payload& p) { p.branch_id = branch_id; }));
}
StorageApiError StorageApiError::conflict(core::BranchId branch_id, std::optional<StorageSpaceId> storage_space,
                                          std::optional<uint64_t> key_fingerprint,
                                          std::optional<uint64_t> user_key_len, std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::Conflict, [&](Payload& p) {
    p.branch_id = branch_id;
    p.storage_space = storage_space;
    p.key_fingerprint = key_fingerprint;
    p.user_key_len = user_key_len;
    p.reason = reason;
  }));
}
StorageApiError StorageApiError::retained_history_unavailable(core::BranchId branch_id, std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::RetainedHistoryUnavailable, [&](Payload& p) {
    p.branch_id = branch_id;
    p.reason = reason;
  }));
}
StorageApiError StorageApiError::timestamp_history_unavailable(core::BranchId branch_id, std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::TimestampHistoryUnavailable, [&](Payload& p) {
    p.branch_id = branch_id;
    p.reason = reason;
  }));
}
StorageApiError StorageApiError::durable_uncertain(std::string_view reason, Source source) {
  return StorageApiError(Shared::filled(Kind::DurableUncertain, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
StorageApiError StorageApiError::recovery_degraded(std::string_view reason, Source source) {
  return StorageApiError(Shared::filled(Kind::RecoveryDegraded, [&](Payload& p) {
    p.reason = reason;
    p.source = std::move(source);
  }));
}
StorageApiError StorageApiError::maintenance_rejected(std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::MaintenanceRejected, [&](Payload& p) { p.reason = reason; }));
}
StorageApiError StorageApiError::storage_pressure(core::BranchId branch_id, CommitAdmissionPressureSeverity severity,
                                                  CommitAdmissionPressureReason pressure_reason,
                                                  std::string_view reason, bool retryable) {
  return StorageApiError(Shared::filled(Kind::StoragePressure, [&](Payload& p) {
    p.branch_id = branch_id;
    p.severity = severity;
    p.pressure_reason = pressure_reason;
    p.reason = reason;
    p.retryable = retryable;
  }));
}
StorageApiError StorageApiError::resource_exhausted(std::string_view resource, uint64_t requested_bytes,
                                                    uint64_t used_bytes, uint64_t limit_bytes,
                                                    std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::ResourceExhausted, [&](Payload& p) {
    p.resource = resource;
    p.requested_bytes = requested_bytes;
    p.used_bytes = used_bytes;
    p.limit_bytes = limit_bytes;
    p.reason = reason;
  }));
}
StorageApiError StorageApiError::incompatible_layout(std::string_view reason) {
  return StorageApiError(Shared::filled(Kind::IncompatibleLayout, [&](Payload& p) { p.reason = reason; }));
}
StorageApiError StorageApiError::lower_layer(StorageApiLowerLayer layer, std::string_view inner_code,
                                             std::string_view reason, Source source) {
  return StorageApiError(Shared::filled(Kind::LowerLayer, [&](Payload& p) {
    p.layer = layer;
    p.inner_code = inner_code;
    p.reason = reason;
    p.source = std::move(source);
  }));
}


std::string_view StorageApiError::field() const { return payload().field; }
std::string_view StorageApiError::capability() const { return payload().capability; }
std::string_view StorageApiError::reason() const { return payload().reason; }
std::string_view StorageApiError::resource() const { return payload().resource; }
std::string_view StorageApiError::inner_code() const { return payload().inner_code; }
core::BranchId StorageApiError::branch_id() const { return payload().branch_id; }
uint64_t StorageApiError::expected() const { return payload().expected; }
uint64_t StorageApiError::actual() const { return payload().actual; }
std::optional<StorageSpaceId> StorageApiError::storage_space() const { return payload().storage_space; }
std::optional<uint64_t> StorageApiError::key_fingerprint() const { return payload().key_fingerprint; }
std::optional<uint64_t> StorageApiError::user_key_len() const { return payload().user_key_len; }
CommitAdmissionPressureSeverity StorageApiError::severity() const { return payload().severity; }
CommitAdmissionPressureReason StorageApiError::pressure_reason() const { return payload().pressure_reason; }
bool StorageApiError::retryable() const { return payload().retryable; }
uint64_t StorageApiError::requested_bytes() const { return payload().requested_bytes; }
uint64_t StorageApiError::used_bytes() const { return payload().used_bytes; }
uint64_t StorageApiError::limit_bytes() const { return payload().limit_bytes; }
std::optional<StorageApiLowerLayer> StorageApiError::layer() const { return payload().layer; }
const StorageApiError::Source& StorageApiError::source() const { return payload().source; }

bool StorageApiError::operator==(const StorageApiError& other) const { return error_ == other.error_; }

std::string_view StorageApiError::code() const {
  switch (kind()) {
    case Kind::InvalidArgument: return "invalid_argument.storage_api.argument";
    case Kind::UnsupportedCapability: return "unsupported.storage_api.capability";
    case Kind::InvalidRuntimeState: return "failed_precondition.storage_api.state";
    case Kind::WriterLockHeld: return "failed_precondition.storage_api.writer_lock";
    case Kind::BranchNotFound: return "not_found.storage_api.branch";
    case Kind::BranchAlreadyExists: return "already_exists.storage_api.branch";
    case Kind::BranchGenerationMismatch: return "failed_precondition.storage_api.branch_generation";
    case Kind::BranchHasDependentChildren: return "failed_precondition.storage_api.branch_dependent_children";
    case Kind::Conflict: return "conflict.storage_api.conflict";
    case Kind::RetainedHistoryUnavailable: return "history_unavailable.storage_api.retained";
    case Kind::TimestampHistoryUnavailable: return "history_unavailable.storage_api.timestamp";
    case Kind::DurableUncertain: return "ambiguous_commit.storage_api.durable_uncertain";
    case Kind::RecoveryDegraded: return "failed_precondition.storage_api.recovery_degraded";
    case Kind::MaintenanceRejected: return "failed_precondition.storage_api.maintenance";
    case Kind::StoragePressure: return "failed_precondition.storage_api.storage_pressure";
    case Kind::ResourceExhausted: return "resource_exhausted.storage_api.memory_budget";
    case Kind::IncompatibleLayout: return "failed_precondition.storage_api.incompatible_layout";
    case Kind::LowerLayer:
      switch (payload().layer.value_or(StorageApiLowerLayer::Lifecycle)) {
        case StorageApiLowerLayer::Backend: return "internal.storage_api.backend";
        case StorageApiLowerLayer::Layout: return "internal.storage_api.layout";
        case StorageApiLowerLayer::Format: return "internal.storage_api.format";
        case StorageApiLowerLayer::Service: return "internal.storage_api.service";
        case StorageApiLowerLayer::Table: return "internal.storage_api.table";
        case StorageApiLowerLayer::Branch: return "internal.storage_api.branch";
        case StorageApiLowerLayer::Commit: return "internal.storage_api.commit";
        case StorageApiLowerLayer::Lifecycle: return "internal.storage_api.lifecycle";
      }
      return "internal.storage_api.lifecycle";
  }
  return "internal.storage_api.lifecycle";
}

StorageApiErrorClass StorageApiError::error_class() const {
  using C = StorageApiErrorClass;
  switch (kind()) {
    case Kind::InvalidArgument: return C::InvalidArgument;
    case Kind::UnsupportedCapability: return C::Unsupported;
    case Kind::InvalidRuntimeState:
    case Kind::WriterLockHeld:
    case Kind::BranchGenerationMismatch:
    case Kind::BranchHasDependentChildren:
    case Kind::RecoveryDegraded:
    case Kind::MaintenanceRejected:
    case Kind::StoragePressure:
    case Kind::IncompatibleLayout: return C::FailedPrecondition;
    case Kind::BranchNotFound: return C::NotFound;
    case Kind::BranchAlreadyExists: return C::AlreadyExists;
    case Kind::Conflict: return C::Conflict;
    case Kind::RetainedHistoryUnavailable:
    case Kind::TimestampHistoryUnavailable: return C::HistoryUnavailable;
    case Kind::DurableUncertain: return C::AmbiguousCommit;
    case Kind::ResourceExhausted: return C::ResourceExhausted;
    case Kind::LowerLayer: return C::Internal;
  }
  return C::Internal;
}

namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

template <class T, class Render>
std::string optional_debug(const std::optional<T>& value, Render render) {
  return value ? "Some(" + render(*value) + ")" : "None";
}

}  // namespace

std::string StorageApiError::to_string() const {
  const Payload& p = payload();
  const std::string branch = core::to_string(p.branch_id);
  switch (kind()) {
    case Kind::InvalidArgument: return cat({"invalid storage API argument ", p.field, ": ", p.reason});
    case Kind::UnsupportedCapability: return cat({"unsupported storage capability ", p.capability, ": ", p.reason});
    case Kind::InvalidRuntimeState: return cat({"invalid storage runtime state: ", p.reason});
    case Kind::WriterLockHeld: return "the database writer lock is held by another opener";
    case Kind::BranchNotFound: return "branch " + branch + " not found";
    case Kind::BranchAlreadyExists: return "branch " + branch + " already exists";
    case Kind::BranchGenerationMismatch:
      return "branch " + branch + " generation mismatch: expected " + std::to_string(p.expected) + ", actual " +
             std::to_string(p.actual);
    case Kind::BranchHasDependentChildren:
      return "branch " + branch + " is the source of a live fork whose recovery depends on it";
    case Kind::Conflict: return cat({"branch ", branch, " commit conflict: ", p.reason});
    case Kind::RetainedHistoryUnavailable: return cat({"branch ", branch, " retained history unavailable: ", p.reason});
    case Kind::TimestampHistoryUnavailable:
      return cat({"branch ", branch, " timestamp history unavailable: ", p.reason});
    case Kind::DurableUncertain: return cat({"storage durability is uncertain: ", p.reason});
    case Kind::RecoveryDegraded: return cat({"storage recovery is degraded: ", p.reason});
    case Kind::MaintenanceRejected: return cat({"storage maintenance rejected: ", p.reason});
    case Kind::StoragePressure: {
      std::string out = cat({"branch ", branch, " commit rejected by ", name(p.severity), " storage pressure from ",
                             name(p.pressure_reason), ": ", p.reason});
      if (p.retryable) out += " (retryable after maintenance)";
      return out;
    }
    case Kind::ResourceExhausted:
      return cat({"storage resource ", p.resource, " exhausted: ", p.reason, " (requested "}) +
             std::to_string(p.requested_bytes) + " bytes, used " + std::to_string(p.used_bytes) + ", limit " +
             std::to_string(p.limit_bytes) + ")";
    case Kind::IncompatibleLayout: return cat({"incompatible storage layout: ", p.reason});
    case Kind::LowerLayer:
      return cat({"storage lower layer ", name(p.layer.value_or(StorageApiLowerLayer::Lifecycle)), " failed: ",
                  p.reason});
  }
  return {};
}

std::string StorageApiError::debug_string() const {
  const Payload& p = payload();
  std::string body;
  auto add = [&](std::string_view field_name, const std::string& value) {
    if (!body.empty()) body += ", ";
    body += field_name;
    body += ": ";
    body += value;
  };
  auto u64 = [](uint64_t v) { return std::to_string(v); };
  switch (kind()) {
    case Kind::InvalidArgument:
      add("field", quoted(p.field));
      add("reason", quoted(p.reason));
      break;
    case Kind::UnsupportedCapability:
      add("capability", quoted(p.capability));
      add("reason", quoted(p.reason));
      break;
    case Kind::WriterLockHeld: break;
    case Kind::BranchNotFound:
    case Kind::BranchAlreadyExists:
    case Kind::BranchHasDependentChildren: add("branch_id", core::debug_string(p.branch_id)); break;
    case Kind::BranchGenerationMismatch:
      add("branch_id", core::debug_string(p.branch_id));
      add("expected", u64(p.expected));
      add("actual", u64(p.actual));
      break;
    case Kind::Conflict:
      add("branch_id", core::debug_string(p.branch_id));
      add("storage_space", optional_debug(p.storage_space, [](StorageSpaceId id) { return storage::debug_string(id); }));
      add("key_fingerprint", optional_debug(p.key_fingerprint, u64));
      add("user_key_len", optional_debug(p.user_key_len, u64));
      add("reason", quoted(p.reason));
      break;
    case Kind::RetainedHistoryUnavailable:
    case Kind::TimestampHistoryUnavailable:
      add("branch_id", core::debug_string(p.branch_id));
      add("reason", quoted(p.reason));
      break;
    case Kind::StoragePressure:
      add("branch_id", core::debug_string(p.branch_id));
      add("severity", std::string(name(p.severity)));
      add("pressure_reason", std::string(name(p.pressure_reason)));
      add("reason", quoted(p.reason));
      add("retryable", p.retryable ? "true" : "false");
      break;
    case Kind::ResourceExhausted:
      add("resource", quoted(p.resource));
      add("requested_bytes", u64(p.requested_bytes));
      add("used_bytes", u64(p.used_bytes));
      add("limit_bytes", u64(p.limit_bytes));
      add("reason", quoted(p.reason));
      break;
    case Kind::DurableUncertain:
      add("reason", quoted(p.reason));
      add("source", p.source ? "Some(" + p.source->debug_string() + ")" : "None");
      break;
    case Kind::LowerLayer:
      add("layer", std::string(name(p.layer.value_or(StorageApiLowerLayer::Lifecycle))));
      add("inner_code", quoted(p.inner_code));
      add("reason", quoted(p.reason));
      add("source", p.source ? "Some(" + p.source->debug_string() + ")" : "None");
      break;
    case Kind::RecoveryDegraded:
      add("reason", quoted(p.reason));
      if (p.source) add("source", "Some(" + p.source->debug_string() + ")");
      break;
    case Kind::InvalidRuntimeState:
    case Kind::MaintenanceRejected:
    case Kind::IncompatibleLayout: add("reason", quoted(p.reason)); break;
  }
  std::string out(variant_name(kind()));
  return body.empty() ? out : out + " { " + body + " }";
}

constexpr core::EnumName<StorageApiLowerLayer> kStorageApiLowerLayerNames[] = {
    {StorageApiLowerLayer::Backend, "Backend"}, {StorageApiLowerLayer::Layout, "Layout"},
    {StorageApiLowerLayer::Format, "Format"},   {StorageApiLowerLayer::Service, "Service"},
    {StorageApiLowerLayer::Table, "Table"},     {StorageApiLowerLayer::Branch, "Branch"},
    {StorageApiLowerLayer::Commit, "Commit"},   {StorageApiLowerLayer::Lifecycle, "Lifecycle"},
};
std::string_view name(StorageApiLowerLayer layer) {
  return core::enum_name(kStorageApiLowerLayerNames, layer, "Lifecycle");
}

constexpr core::EnumName<StorageApiErrorClass> kStorageApiErrorClassNames[] = {
    {StorageApiErrorClass::InvalidArgument, "InvalidArgument"},
    {StorageApiErrorClass::FailedPrecondition, "FailedPrecondition"},
    {StorageApiErrorClass::NotFound, "NotFound"},
    {StorageApiErrorClass::AlreadyExists, "AlreadyExists"},
    {StorageApiErrorClass::Conflict, "Conflict"},
    {StorageApiErrorClass::Unsupported, "Unsupported"},
    {StorageApiErrorClass::HistoryUnavailable, "HistoryUnavailable"},
    {StorageApiErrorClass::AmbiguousCommit, "AmbiguousCommit"},
    {StorageApiErrorClass::ResourceExhausted, "ResourceExhausted"},
    {StorageApiErrorClass::Internal, "Internal"},
};
std::string_view name(StorageApiErrorClass error_class) {
  return core::enum_name(kStorageApiErrorClassNames, error_class, "Internal");
}

constexpr core::EnumName<StorageApiErrorClass> kStorageApiErrorClassCodePrefixs[] = {
    {StorageApiErrorClass::InvalidArgument, "invalid_argument"},
    {StorageApiErrorClass::FailedPrecondition, "failed_precondition"},
    {StorageApiErrorClass::NotFound, "not_found"},
    {StorageApiErrorClass::AlreadyExists, "already_exists"},
    {StorageApiErrorClass::Conflict, "conflict"},
    {StorageApiErrorClass::Unsupported, "unsupported"},
    {StorageApiErrorClass::HistoryUnavailable, "history_unavailable"},
    {StorageApiErrorClass::AmbiguousCommit, "ambiguous_commit"},
    {StorageApiErrorClass::ResourceExhausted, "resource_exhausted"},
    {StorageApiErrorClass::Internal, "internal"},
};
std::string_view code_prefix(StorageApiErrorClass error_class) {
  return core::enum_name(kStorageApiErrorClassCodePrefixs, error_class, "internal");
}

constexpr core::EnumName<StorageApiError::Kind> kStorageApiErrorKindNames[] = {
    {Kind::InvalidArgument, "invalid_argument"},
    {Kind::UnsupportedCapability, "unsupported_capability"},
    {Kind::InvalidRuntimeState, "invalid_runtime_state"},
    {Kind::WriterLockHeld, "writer_lock_held"},
    {Kind::BranchNotFound, "branch_not_found"},
    {Kind::BranchAlreadyExists, "branch_already_exists"},
    {Kind::BranchGenerationMismatch, "branch_generation_mismatch"},
    {Kind::BranchHasDependentChildren, "branch_has_dependent_children"},
    {Kind::Conflict, "conflict"},
    {Kind::RetainedHistoryUnavailable, "retained_history_unavailable"},
    {Kind::TimestampHistoryUnavailable, "timestamp_history_unavailable"},
    {Kind::DurableUncertain, "durable_uncertain"},
    {Kind::RecoveryDegraded, "recovery_degraded"},
    {Kind::MaintenanceRejected, "maintenance_rejected"},
    {Kind::StoragePressure, "storage_pressure"},
    {Kind::ResourceExhausted, "resource_exhausted"},
    {Kind::IncompatibleLayout, "incompatible_layout"},
    {Kind::LowerLayer, "lower_layer"},
};
std::string_view name(StorageApiError::Kind kind) {
  return core::enum_name(kStorageApiErrorKindNames, kind, "lower_layer");
}

constexpr core::EnumName<StorageApiError::Kind> kStorageApiErrorKindVariantNames[] = {
    {Kind::InvalidArgument, "InvalidArgument"},
    {Kind::UnsupportedCapability, "UnsupportedCapability"},
    {Kind::InvalidRuntimeState, "InvalidRuntimeState"},
    {Kind::WriterLockHeld, "WriterLockHeld"},
    {Kind::BranchNotFound, "BranchNotFound"},
    {Kind::BranchAlreadyExists, "BranchAlreadyExists"},
    {Kind::BranchGenerationMismatch, "BranchGenerationMismatch"},
    {Kind::BranchHasDependentChildren, "BranchHasDependentChildren"},
    {Kind::Conflict, "Conflict"},
    {Kind::RetainedHistoryUnavailable, "RetainedHistoryUnavailable"},
    {Kind::TimestampHistoryUnavailable, "TimestampHistoryUnavailable"},
    {Kind::DurableUncertain, "DurableUncertain"},
    {Kind::RecoveryDegraded, "RecoveryDegraded"},
    {Kind::MaintenanceRejected, "MaintenanceRejected"},
    {Kind::StoragePressure, "StoragePressure"},
    {Kind::ResourceExhausted, "ResourceExhausted"},
    {Kind::IncompatibleLayout, "IncompatibleLayout"},
    {Kind::LowerLayer, "LowerLayer"},
};
std::string_view variant_name(StorageApiError::Kind kind) {
  return core::enum_name(kStorageApiErrorKindVariantNames, kind, "LowerLayer");
}

static_assert(static_cast<size_t>(Kind::LowerLayer) + 1 == StorageApiError::kKindCount);

}  // namespace morvex::storage::api
