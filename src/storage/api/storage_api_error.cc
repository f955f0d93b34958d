// Construction, messages, codes, classes and debug forms of the storage API's error.
#include "storage/api/storage_api_error.h"

namespace morvex::storage::api {

using Kind = StorageApiError::Kind;
using ApiClass = StorageApiErrorClass;
using core::cat_text;
using core::set_field;

namespace {

// The fields a variant's debug form prints, in the one order they are printed in.
enum ApiDebugField : uint32_t {
  // The bits follow the order of the tests in debug_string, which is what really fixes the printed
  // order; the order in which a row combines them has no effect. A new field needs a bit here, a
  // test there and a mention in the row of each kind that prints it.
  kApiField = 1u << 0,
  kApiCapability = 1u << 1,
  kApiResource = 1u << 2,
  kApiLayer = 1u << 3,
  kApiInnerCode = 1u << 4,
  kApiBranchId = 1u << 5,
  kApiExpected = 1u << 6,
  kApiActual = 1u << 7,
  kApiStorageSpace = 1u << 8,
  kApiKeyFingerprint = 1u << 9,
  kApiUserKeyLen = 1u << 10,
  kApiSeverity = 1u << 11,
  kApiPressureReason = 1u << 12,
  kApiBytes = 1u << 13,  // requested, used, limit
  kApiReason = 1u << 14,
  kApiRetryable = 1u << 15,
  // Prints the source entry even when no source was given, as DurableUncertain and LowerLayer do;
  // the next bit is for RecoveryDegraded, whose source is optional in the output too.
  kApiSource = 1u << 16,
  kApiSourceWhenSet = 1u << 17,  // printed only when there is one
};

// What each kind is, stated once: its two names, its stable code and the
// class the code begins with, the fields its debug form prints, and, for a
// kind whose message is a fixed phrase and its reason, that phrase.
struct ApiKindRow {
  // The key of the row. The row's place in the table has to match the enum, which the
  // static_assert after the table checks.
  Kind kind;
  std::string_view name;
  std::string_view variant_name;
  // What code() returns for the kind, except for LowerLayer, where the layer table decides.
  std::string_view code;
  ApiClass error_class;
  // Steers debug_string only. It does not control what a factory stores, so a factory that starts
  // writing another field must have its row extended before that field shows up in the debug form.
  uint32_t fields;
  // A non-empty phrase makes to_string return the phrase plus the reason at once, without reaching
  // its switch. With "invalid storage runtime state: " and the reason "closed" the message is
  // "invalid storage runtime state: closed". An empty phrase means the kind needs its own case in
  // that switch.
  std::string_view reason_prefix;
};

constexpr ApiKindRow kApiKinds[] = {
    {Kind::InvalidArgument, "invalid_argument", "InvalidArgument", "invalid_argument.storage_api.argument",
     ApiClass::InvalidArgument, kApiField | kApiReason, ""},
    {Kind::UnsupportedCapability, "unsupported_capability", "UnsupportedCapability",
     "unsupported.storage_api.capability", ApiClass::Unsupported, kApiCapability | kApiReason, ""},
    {Kind::InvalidRuntimeState, "invalid_runtime_state", "InvalidRuntimeState", "failed_precondition.storage_api.state",
     ApiClass::FailedPrecondition, kApiReason, "invalid storage runtime state: "},
    {Kind::WriterLockHeld, "writer_lock_held", "WriterLockHeld", "failed_precondition.storage_api.writer_lock",
     ApiClass::FailedPrecondition, 0, ""},
    {Kind::BranchNotFound, "branch_not_found", "BranchNotFound", "not_found.storage_api.branch", ApiClass::NotFound,
     kApiBranchId, ""},
    {Kind::BranchAlreadyExists, "branch_already_exists", "BranchAlreadyExists", "already_exists.storage_api.branch",
     ApiClass::AlreadyExists, kApiBranchId, ""},
    {Kind::BranchGenerationMismatch, "branch_generation_mismatch", "BranchGenerationMismatch",
     "failed_precondition.storage_api.branch_generation", ApiClass::FailedPrecondition,
     kApiBranchId | kApiExpected | kApiActual, ""},
    {Kind::BranchHasDependentChildren, "branch_has_dependent_children", "BranchHasDependentChildren",
     "failed_precondition.storage_api.branch_dependent_children", ApiClass::FailedPrecondition, kApiBranchId, ""},
    {Kind::Conflict, "conflict", "Conflict", "conflict.storage_api.conflict", ApiClass::Conflict,
     kApiBranchId | kApiStorageSpace | kApiKeyFingerprint | kApiUserKeyLen | kApiReason, ""},
    {Kind::RetainedHistoryUnavailable, "retained_history_unavailable", "RetainedHistoryUnavailable",
     "history_unavailable.storage_api.retained", ApiClass::HistoryUnavailable, kApiBranchId | kApiReason, ""},
    {Kind::TimestampHistoryUnavailable, "timestamp_history_unavailable", "TimestampHistoryUnavailable",
     "history_unavailable.storage_api.timestamp", ApiClass::HistoryUnavailable, kApiBranchId | kApiReason, ""},
    {Kind::DurableUncertain, "durable_uncertain", "DurableUncertain", "ambiguous_commit.storage_api.durable_uncertain",
     ApiClass::AmbiguousCommit, kApiReason | kApiSource, "storage durability is uncertain: "},
    {Kind::RecoveryDegraded, "recovery_degraded", "RecoveryDegraded",
     "failed_precondition.storage_api.recovery_degraded", ApiClass::FailedPrecondition, kApiReason | kApiSourceWhenSet,
     "storage recovery is degraded: "},
    {Kind::MaintenanceRejected, "maintenance_rejected", "MaintenanceRejected",
     "failed_precondition.storage_api.maintenance", ApiClass::FailedPrecondition, kApiReason,
     "storage maintenance rejected: "},
    {Kind::StoragePressure, "storage_pressure", "StoragePressure", "failed_precondition.storage_api.storage_pressure",
     ApiClass::FailedPrecondition, kApiBranchId | kApiSeverity | kApiPressureReason | kApiReason | kApiRetryable, ""},
    {Kind::ResourceExhausted, "resource_exhausted", "ResourceExhausted", "resource_exhausted.storage_api.memory_budget",
     ApiClass::ResourceExhausted, kApiResource | kApiBytes | kApiReason, ""},
    {Kind::IncompatibleLayout, "incompatible_layout", "IncompatibleLayout",
     "failed_precondition.storage_api.incompatible_layout", ApiClass::FailedPrecondition, kApiReason,
     "incompatible storage layout: "},
    // The code of LowerLayer is its layer's.
    {Kind::LowerLayer, "lower_layer", "LowerLayer", "internal.storage_api.lifecycle", ApiClass::Internal,
     kApiLayer | kApiInnerCode | kApiReason | kApiSource, ""},
};
// Ties the table to the enum at compile time: a kind added, removed or moved without the same
// change to its row stops the build instead of giving an error another kind's code.
static_assert(core::rows_follow_kinds(kApiKinds, StorageApiError::kKindCount));

// The single way from a kind to its row, shared by the code, class, name, message and debug
// functions, so these cannot disagree about a kind.
const ApiKindRow& api_kind_row(Kind kind) { return core::kind_row(kApiKinds, kind); }

// One lower layer with the name used in messages and the code that a LowerLayer error reports in
// place of its kind's own.
struct ApiLayerRow {
  StorageApiLowerLayer kind;
  std::string_view name;
  std::string_view code;
};

constexpr ApiLayerRow kApiLayers[] = {
    {StorageApiLowerLayer::Backend, "Backend", "internal.storage_api.backend"},
    {StorageApiLowerLayer::Layout, "Layout", "internal.storage_api.layout"},
    {StorageApiLowerLayer::Format, "Format", "internal.storage_api.format"},
    {StorageApiLowerLayer::Service, "Service", "internal.storage_api.service"},
    {StorageApiLowerLayer::Table, "Table", "internal.storage_api.table"},
    {StorageApiLowerLayer::Branch, "Branch", "internal.storage_api.branch"},
    {StorageApiLowerLayer::Commit, "Commit", "internal.storage_api.commit"},
    {StorageApiLowerLayer::Lifecycle, "Lifecycle", "internal.storage_api.lifecycle"},
};
// The 8 is the number of layers, written by hand, so adding a layer means changing the enum, the
// table and this count together.
static_assert(core::rows_follow_kinds(kApiLayers, 8));

// One error class with its printed name and the text that comes before the first dot of its codes.
struct ApiClassRow {
  ApiClass kind;
  std::string_view name;
  std::string_view code_prefix;
};

constexpr ApiClassRow kApiClasses[] = {
    {ApiClass::InvalidArgument, "InvalidArgument", "invalid_argument"},
    {ApiClass::FailedPrecondition, "FailedPrecondition", "failed_precondition"},
    {ApiClass::NotFound, "NotFound", "not_found"},
    {ApiClass::AlreadyExists, "AlreadyExists", "already_exists"},
    {ApiClass::Conflict, "Conflict", "conflict"},
    {ApiClass::Unsupported, "Unsupported", "unsupported"},
    {ApiClass::HistoryUnavailable, "HistoryUnavailable", "history_unavailable"},
    {ApiClass::AmbiguousCommit, "AmbiguousCommit", "ambiguous_commit"},
    {ApiClass::ResourceExhausted, "ResourceExhausted", "resource_exhausted"},
    {ApiClass::Internal, "Internal", "internal"},
};
static_assert(core::rows_follow_kinds(kApiClasses, 10));

// Every code begins with its class's prefix, so a caller may branch on either.
constexpr bool codes_begin_with_their_class() {
  // Compares each kind's code with the prefix of the class in the same row:
  // "not_found.storage_api.branch" has to begin with "not_found", the prefix of NotFound. Changing
  // a row's class without its code therefore fails the assertion below.
  for (const ApiKindRow& kind : kApiKinds)
    if (!kind.code.starts_with(core::kind_row(kApiClasses, kind.error_class).code_prefix)) return false;
  // Layer codes need their own pass because code() returns them instead of the LowerLayer row's
  // code, while error_class() still answers Internal. A layer code with another prefix would make
  // the two contradict each other.
  for (const ApiLayerRow& layer : kApiLayers)
    if (!layer.code.starts_with(core::kind_row(kApiClasses, ApiClass::Internal).code_prefix)) return false;
  return true;
}
// Runs the check during compilation, so a mismatch costs nothing at run time and cannot reach a
// caller.
static_assert(codes_begin_with_their_class());

// An absent layer counts as Lifecycle, which agrees with the code in the LowerLayer row. code(),
// to_string() and debug_string() go through this, whereas the layer() accessor hands back the
// optional as stored, so a caller can still tell that none was set.
StorageApiLowerLayer api_layer_or_default(const std::optional<StorageApiLowerLayer>& layer) {
  return layer.value_or(StorageApiLowerLayer::Lifecycle);
}

}  // namespace

// One block with room for the fields of all kinds. A factory writes the fields of its kind and the
// rest keep their defaults, so a field means something only together with the kind. The text
// fields are views that own nothing: the characters passed to a factory must outlive the error and
// its copies, as string literals do. Text built on the fly would leave them dangling.
struct StorageApiError::Payload {
  std::string_view field;
  std::string_view capability;
  std::string_view reason;
  std::string_view resource;
  std::string_view inner_code;
  core::BranchId branch_id;
  uint64_t expected = 0;
  uint64_t actual = 0;
  // These three are optional so that an unknown value stays distinct from a real zero, such as a
  // user key of length 0.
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

  // Memberwise, so a field added to the block takes part in the comparison without further work,
  // provided its type has an equality operator.
  bool operator==(const Payload&) const = default;
};

// Called without looking at the kind first, also by to_string and debug_string for WriterLockHeld,
// which is built from its kind alone. The shared error therefore has to yield a readable block for
// that kind as well.
const StorageApiError::Payload& StorageApiError::payload() const { return error_.payload(); }

// Each factory names the fields it writes.
StorageApiError StorageApiError::invalid_argument(std::string_view field, std::string_view reason) {
  // Both texts end up in the message: field "limit" with reason "must not be zero" reads "invalid
  // storage API argument limit: must not be zero".
  return StorageApiError(Shared::with(Kind::InvalidArgument,
      set_field(&Payload::field, field), set_field(&Payload::reason, reason)));
}
StorageApiError StorageApiError::unsupported_capability(std::string_view capability, std::string_view reason) {
  return StorageApiError(Shared::with(Kind::UnsupportedCapability,
      set_field(&Payload::capability, capability), set_field(&Payload::reason, reason)));
}
StorageApiError StorageApiError::invalid_runtime_state(std::string_view reason) {
  // The kinds built through with_reason are the ones whose row has a fixed phrase, so the reason
  // is all the text they need to carry.
  return StorageApiError(Shared::with_reason(Kind::InvalidRuntimeState, reason));
}
// Nothing varies between two of these errors, so no field is set and the message is a constant.
StorageApiError StorageApiError::writer_lock_held() { return StorageApiError(Shared(Kind::WriterLockHeld)); }
StorageApiError StorageApiError::branch_not_found(core::BranchId branch_id) {
  return StorageApiError(Shared::with(Kind::BranchNotFound, set_field(&Payload::branch_id, branch_id)));
}
StorageApiError StorageApiError::branch_already_exists(core::BranchId branch_id) {
  return StorageApiError(Shared::with(Kind::BranchAlreadyExists, set_field(&Payload::branch_id, branch_id)));
}
StorageApiError StorageApiError::branch_generation_mismatch(core::BranchId branch_id, uint64_t expected,
                                                            uint64_t actual) {
  // Expected and actual have the same type, so swapping them at a call compiles. With expected 3
  // and actual 5 the message ends in "generation mismatch: expected 3, actual 5".
  return StorageApiError(Shared::with(Kind::BranchGenerationMismatch,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::expected, expected),
      set_field(&Payload::actual, actual)));
}
StorageApiError StorageApiError::branch_has_dependent_children(core::BranchId branch_id) {
  return StorageApiError(Shared::with(Kind::BranchHasDependentChildren, set_field(&Payload::branch_id, branch_id)));
}
StorageApiError StorageApiError::conflict(core::BranchId branch_id, std::optional<StorageSpaceId> storage_space,
                                          std::optional<uint64_t> key_fingerprint, std::optional<uint64_t> user_key_len,
                                          std::string_view reason) {
  // The key itself is not carried, just its fingerprint and length. The message shows the branch
  // and the reason; the storage space, fingerprint and length appear in the debug form and through
  // their accessors.
  return StorageApiError(Shared::with(Kind::Conflict,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::storage_space, storage_space),
      set_field(&Payload::key_fingerprint, key_fingerprint), set_field(&Payload::user_key_len, user_key_len),
      set_field(&Payload::reason, reason)));
}
StorageApiError StorageApiError::retained_history_unavailable(core::BranchId branch_id, std::string_view reason) {
  return StorageApiError(Shared::with(Kind::RetainedHistoryUnavailable,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
StorageApiError StorageApiError::timestamp_history_unavailable(core::BranchId branch_id, std::string_view reason) {
  return StorageApiError(Shared::with(Kind::TimestampHistoryUnavailable,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
StorageApiError StorageApiError::durable_uncertain(std::string_view reason, Source source) {
  return StorageApiError(Shared::with_reason(Kind::DurableUncertain, reason, std::move(source)));
}
StorageApiError StorageApiError::recovery_degraded(std::string_view reason, Source source) {
  // The source may be empty here, and the debug form then leaves the entry out. The message is the
  // same with or without one.
  return StorageApiError(Shared::with_reason(Kind::RecoveryDegraded, reason, std::move(source)));
}
StorageApiError StorageApiError::maintenance_rejected(std::string_view reason) {
  return StorageApiError(Shared::with_reason(Kind::MaintenanceRejected, reason));
}
StorageApiError StorageApiError::storage_pressure(core::BranchId branch_id, CommitAdmissionPressureSeverity severity,
                                                  CommitAdmissionPressureReason pressure_reason,
                                                  std::string_view reason, bool retryable) {
  // The retryable flag changes neither the code nor the class, which stays FailedPrecondition. A
  // caller deciding whether to try again has to read retryable(), not error_class().
  return StorageApiError(Shared::with(Kind::StoragePressure,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::severity, severity),
      set_field(&Payload::pressure_reason, pressure_reason), set_field(&Payload::reason, reason),
      set_field(&Payload::retryable, retryable)));
}
StorageApiError StorageApiError::resource_exhausted(std::string_view resource, uint64_t requested_bytes,
                                                    uint64_t used_bytes, uint64_t limit_bytes,
                                                    std::string_view reason) {
  // The three byte counts share one type and are told apart by position alone: requested, then
  // used, then limit.
  return StorageApiError(Shared::with(Kind::ResourceExhausted,
      set_field(&Payload::resource, resource), set_field(&Payload::requested_bytes, requested_bytes),
      set_field(&Payload::used_bytes, used_bytes), set_field(&Payload::limit_bytes, limit_bytes),
      set_field(&Payload::reason, reason)));
}
StorageApiError StorageApiError::incompatible_layout(std::string_view reason) {
  return StorageApiError(Shared::with_reason(Kind::IncompatibleLayout, reason));
}
StorageApiError StorageApiError::lower_layer(StorageApiLowerLayer layer, std::string_view inner_code,
                                             std::string_view reason, Source source) {
  // inner_code is kept beside the error's own code and never replaces it: code() answers for the
  // layer, inner_code() for the failure inside it.
  return StorageApiError(Shared::with(Kind::LowerLayer,
      set_field(&Payload::layer, layer), set_field(&Payload::inner_code, inner_code),
      set_field(&Payload::reason, reason), set_field(&Payload::source, std::move(source))));
}


// The accessors from here on do not check the kind. For a kind that does not write the field they
// return the block's default, for example empty text, 0, false or no value, so look at kind()
// before relying on a result.
std::string_view StorageApiError::field() const { return payload().field; }
std::string_view StorageApiError::capability() const { return payload().capability; }
std::string_view StorageApiError::reason() const { return payload().reason; }
std::string_view StorageApiError::resource() const { return payload().resource; }
std::string_view StorageApiError::inner_code() const { return payload().inner_code; }
// A default-constructed id comes back for kinds without a branch, such as ResourceExhausted. It is
// not marked as missing, so it must not be taken for a real branch.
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
// Returned by reference into the payload, unlike the accessors above, so the reference must not be
// kept longer than the error it came from.
const StorageApiError::Source& StorageApiError::source() const { return payload().source; }

bool StorageApiError::operator==(const StorageApiError& other) const { return error_ == other.error_; }

std::string_view StorageApiError::code() const {
  // The one kind whose code depends on its contents: a LowerLayer error of layer Table reports
  // "internal.storage_api.table", and one without a layer "internal.storage_api.lifecycle".
  if (kind() == Kind::LowerLayer) return core::kind_row(kApiLayers, api_layer_or_default(payload().layer)).code;
  return api_kind_row(kind()).code;
}

// Depends on the kind alone, so a LowerLayer error is Internal whatever its layer or inner code.
StorageApiErrorClass StorageApiError::error_class() const { return api_kind_row(kind()).error_class; }

std::string StorageApiError::to_string() const {
  const Payload& p = payload();
  const std::string_view prefix = api_kind_row(kind()).reason_prefix;
  // Handles every kind that has a phrase in its row. Giving a phrase to a kind that has a case
  // below would make that case unreachable.
  if (!prefix.empty()) return cat_text({prefix, p.reason});
  // Rendered once for the branch cases. It is also built for kinds without a branch,
  // InvalidArgument for one, where it holds the default id and goes unused.
  const std::string branch = core::to_string(p.branch_id);
  switch (kind()) {
    case Kind::InvalidArgument: return cat_text({"invalid storage API argument ", p.field, ": ", p.reason});
    case Kind::UnsupportedCapability:
      return cat_text({"unsupported storage capability ", p.capability, ": ", p.reason});
    case Kind::WriterLockHeld: return "the database writer lock is held by another opener";
    case Kind::BranchNotFound: return "branch " + branch + " not found";
    case Kind::BranchAlreadyExists: return "branch " + branch + " already exists";
    case Kind::BranchGenerationMismatch:
      return "branch " + branch + " generation mismatch: expected " + std::to_string(p.expected) + ", actual " +
             std::to_string(p.actual);
    case Kind::BranchHasDependentChildren:
      return "branch " + branch + " is the source of a live fork whose recovery depends on it";
    case Kind::Conflict: return cat_text({"branch ", branch, " commit conflict: ", p.reason});
    case Kind::RetainedHistoryUnavailable:
      return cat_text({"branch ", branch, " retained history unavailable: ", p.reason});
    case Kind::TimestampHistoryUnavailable:
      return cat_text({"branch ", branch, " timestamp history unavailable: ", p.reason});
    // The braces give the local string a scope of its own, since later case labels may not jump
    // past its initialization.
    case Kind::StoragePressure: {
      std::string out = cat_text({"branch ", branch, " commit rejected by ", name(p.severity),
                                  " storage pressure from ", name(p.pressure_reason), ": ", p.reason});
      if (p.retryable) out += " (retryable after maintenance)";
      return out;
    }
    // The numbers are turned into strings and appended after the joined text. A request of 4096
    // with 1000 used and a limit of 4000 ends in "(requested 4096 bytes, used 1000, limit 4000)".
    case Kind::ResourceExhausted:
      return cat_text({"storage resource ", p.resource, " exhausted: ", p.reason, " (requested "}) +
             std::to_string(p.requested_bytes) + " bytes, used " + std::to_string(p.used_bytes) + ", limit " +
             std::to_string(p.limit_bytes) + ")";
    // The inner code is left out of the message; it is available from inner_code() and in the
    // debug form.
    case Kind::LowerLayer:
      return cat_text({"storage lower layer ", name(api_layer_or_default(p.layer)), " failed: ", p.reason});
    // Because of this label the compiler need not warn about a kind that has no case. A new kind
    // with neither a phrase in its row nor a case here gets an empty message.
    default: break;  // the kinds of a fixed phrase and a reason, answered above
  }
  return {};
}

std::string StorageApiError::debug_string() const {
  const Payload& p = payload();
  // From here the row's mask decides what is printed, not which fields hold a value, so a zero or
  // an empty reason still appears when the kind lists it.
  const uint32_t fields = api_kind_row(kind()).fields;
  // Formats the value inside an optional number for add_optional; the plain numbers use add_number
  // directly.
  auto api_number = [](uint64_t value) { return std::to_string(value); };
  core::DebugFields out(variant_name(kind()));
  if (fields & kApiField) out.add_quoted("field", p.field);
  if (fields & kApiCapability) out.add_quoted("capability", p.capability);
  if (fields & kApiResource) out.add_quoted("resource", p.resource);
  if (fields & kApiLayer) out.add("layer", name(api_layer_or_default(p.layer)));
  if (fields & kApiInnerCode) out.add_quoted("inner_code", p.inner_code);
  if (fields & kApiBranchId) out.add("branch_id", core::debug_string(p.branch_id));
  if (fields & kApiExpected) out.add_number("expected", p.expected);
  if (fields & kApiActual) out.add_number("actual", p.actual);
  if (fields & kApiStorageSpace)
    out.add_optional("storage_space", p.storage_space, [](StorageSpaceId id) { return storage::debug_string(id); });
  if (fields & kApiKeyFingerprint) out.add_optional("key_fingerprint", p.key_fingerprint, api_number);
  if (fields & kApiUserKeyLen) out.add_optional("user_key_len", p.user_key_len, api_number);
  if (fields & kApiSeverity) out.add("severity", name(p.severity));
  if (fields & kApiPressureReason) out.add("pressure_reason", name(p.pressure_reason));
  // One bit covers three entries, so the byte counts are printed together or not at all.
  if (fields & kApiBytes) {
    out.add_number("requested_bytes", p.requested_bytes);
    out.add_number("used_bytes", p.used_bytes);
    out.add_number("limit_bytes", p.limit_bytes);
  }
  if (fields & kApiReason) out.add_quoted("reason", p.reason);
  if (fields & kApiRetryable) out.add("retryable", p.retryable ? "true" : "false");
  // The first test prints the entry regardless of its content, the second needs a source to be
  // present. A RecoveryDegraded error without one therefore has no source entry, while a
  // DurableUncertain error without one still has it.
  if ((fields & kApiSource) || ((fields & kApiSourceWhenSet) && p.source)) out.add_source("source", p.source);
  return out.finish();
}

// These free functions read the same tables as the members above, so a name or prefix is changed
// in its row and nowhere else.
std::string_view name(StorageApiLowerLayer layer) { return core::kind_row(kApiLayers, layer).name; }
std::string_view name(StorageApiErrorClass error_class) { return core::kind_row(kApiClasses, error_class).name; }
std::string_view code_prefix(StorageApiErrorClass error_class) {
  return core::kind_row(kApiClasses, error_class).code_prefix;
}
// The snake_case name, "branch_not_found" for instance; variant_name gives "BranchNotFound", the
// form that heads the debug string.
std::string_view name(StorageApiError::Kind kind) { return api_kind_row(kind).name; }
std::string_view variant_name(StorageApiError::Kind kind) { return api_kind_row(kind).variant_name; }

// The error rides on the commit path's Result: a kind and one shared block.
static_assert(sizeof(StorageApiError) <= 3 * sizeof(void*));

}  // namespace morvex::storage::api
