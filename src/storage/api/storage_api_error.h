// StorageApiError: the one error the storage engine shows its caller, with
// StorageApiLowerLayer (the layer a wrapped failure came from) and
// StorageApiErrorClass (what the caller can do about it). Each value renders a
// fixed lower-case message and has a stable code `<class>.storage_api.<detail>`;
// a wrapped lower failure also keeps the lower layer's finer code as
// `inner_code` and the lower error as a shared source the message never prints.
// Every text field is static (string literals, or codes and names that are
// themselves static); values that vary travel in typed fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/layer_error.h"
#include "core/result.h"
#include "storage/api/commit_admission_pressure.h"
#include "storage/commit/commit_error.h"
#include "storage/row.h"

namespace morvex::storage::api {

enum class StorageApiLowerLayer : uint8_t {
  Backend,
  Layout,
  Format,
  Service,
  Table,
  Branch,
  Commit,
  Lifecycle,
};
// Display and debug alike: the value name ("Lifecycle").
std::string_view name(StorageApiLowerLayer layer);
inline std::string to_string(StorageApiLowerLayer layer) { return std::string(name(layer)); }
inline std::string debug_string(StorageApiLowerLayer layer) { return std::string(name(layer)); }

enum class StorageApiErrorClass : uint8_t {
  InvalidArgument,
  FailedPrecondition,
  NotFound,
  AlreadyExists,
  Conflict,
  Unsupported,
  HistoryUnavailable,
  AmbiguousCommit,
  ResourceExhausted,
  Internal,
};
// The value name ("AmbiguousCommit").
std::string_view name(StorageApiErrorClass error_class);
inline std::string debug_string(StorageApiErrorClass error_class) { return std::string(name(error_class)); }
// The first component of the codes of the class ("ambiguous_commit").
std::string_view code_prefix(StorageApiErrorClass error_class);

// Immutable once made: the kind inline, the fields in one shared block, so a
// copy is a reference-count increment and a Result stays small. Any thread
// may use any value.
class StorageApiError : public core::ErrorSourceLookup<StorageApiError> {
 public:
  enum class Kind : uint8_t {
    InvalidArgument,
    UnsupportedCapability,
    InvalidRuntimeState,
    WriterLockHeld,
    BranchNotFound,
    BranchAlreadyExists,
    BranchGenerationMismatch,
    BranchHasDependentChildren,
    Conflict,
    RetainedHistoryUnavailable,
    TimestampHistoryUnavailable,
    DurableUncertain,
    RecoveryDegraded,
    MaintenanceRejected,
    StoragePressure,
    ResourceExhausted,
    IncompatibleLayout,
    LowerLayer,
  };
  static constexpr size_t kKindCount = 18;

  // Any lower error, kept with its type (`core::make_error_source`).
  using Source = std::shared_ptr<const core::LowerLayerError>;

  // Factories, one per variant, fields in declaration order. Every text must be static.
  static StorageApiError invalid_argument(std::string_view field, std::string_view reason);
  static StorageApiError unsupported_capability(std::string_view capability, std::string_view reason);
  static StorageApiError invalid_runtime_state(std::string_view reason);
  static StorageApiError writer_lock_held();
  static StorageApiError branch_not_found(core::BranchId branch_id);
  static StorageApiError branch_already_exists(core::BranchId branch_id);
  static StorageApiError branch_generation_mismatch(core::BranchId branch_id, uint64_t expected, uint64_t actual);
  static StorageApiError branch_has_dependent_children(core::BranchId branch_id);
  static StorageApiError conflict(core::BranchId branch_id, std::optional<StorageSpaceId> storage_space,
                                  std::optional<uint64_t> key_fingerprint, std::optional<uint64_t> user_key_len,
                                  std::string_view reason);
  static StorageApiError retained_history_unavailable(core::BranchId branch_id, std::string_view reason);
  static StorageApiError timestamp_history_unavailable(core::BranchId branch_id, std::string_view reason);
  static StorageApiError durable_uncertain(std::string_view reason, Source source = nullptr);
  // Damage found outside recovery (a read, a commit, maintenance) keeps the
  // lower error that found it as source, like LowerLayer does.
  static StorageApiError recovery_degraded(std::string_view reason, Source source = nullptr);
  static StorageApiError maintenance_rejected(std::string_view reason);
  static StorageApiError storage_pressure(core::BranchId branch_id, CommitAdmissionPressureSeverity severity,
                                          CommitAdmissionPressureReason pressure_reason, std::string_view reason,
                                          bool retryable);
  static StorageApiError resource_exhausted(std::string_view resource, uint64_t requested_bytes, uint64_t used_bytes,
                                            uint64_t limit_bytes, std::string_view reason);
  static StorageApiError incompatible_layout(std::string_view reason);
  static StorageApiError lower_layer(StorageApiLowerLayer layer, std::string_view inner_code,
                                     std::string_view reason, Source source = nullptr);

  Kind kind() const { return error_.kind(); }
  // Computed from the variant alone (and the layer of LowerLayer).
  std::string_view code() const;
  StorageApiErrorClass error_class() const;

  // Field accessors; each gives a neutral value for variants without the field.
  std::string_view field() const;       // InvalidArgument
  std::string_view capability() const;  // UnsupportedCapability
  std::string_view reason() const;      // every variant that carries a reason
  std::string_view resource() const;    // ResourceExhausted
  std::string_view inner_code() const;  // LowerLayer
  core::BranchId branch_id() const;
  uint64_t expected() const;  // BranchGenerationMismatch
  uint64_t actual() const;    // BranchGenerationMismatch
  // Conflict.
  std::optional<StorageSpaceId> storage_space() const;
  std::optional<uint64_t> key_fingerprint() const;
  std::optional<uint64_t> user_key_len() const;
  // StoragePressure.
  CommitAdmissionPressureSeverity severity() const;
  CommitAdmissionPressureReason pressure_reason() const;
  bool retryable() const;
  // ResourceExhausted.
  uint64_t requested_bytes() const;
  uint64_t used_bytes() const;
  uint64_t limit_bytes() const;
  std::optional<StorageApiLowerLayer> layer() const;  // LowerLayer

  // The source of DurableUncertain, RecoveryDegraded and LowerLayer when present; null otherwise.
  // `source_as<E>()` and `find_source<E>()` (core::ErrorSourceLookup) look into it.
  const Source& source() const;

  // The message; never includes the source.
  std::string to_string() const;
  // The variant name with its named fields.
  std::string debug_string() const;

  // Field-wise; sources compare by identity.
  bool operator==(const StorageApiError& other) const;

 private:
  struct Payload;
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit StorageApiError(Shared error) : error_(std::move(error)) {}
  const Payload& payload() const;

  Shared error_;
};

// The snake_case name of a kind ("invalid_argument", "durable_uncertain").
std::string_view name(StorageApiError::Kind kind);
// The variant name ("DurableUncertain").
std::string_view variant_name(StorageApiError::Kind kind);
inline std::string to_string(const StorageApiError& error) { return error.to_string(); }
inline std::string debug_string(const StorageApiError& error) { return error.debug_string(); }

template <typename T>
using ApiResult = Result<T, StorageApiError>;

}  // namespace morvex::storage::api
