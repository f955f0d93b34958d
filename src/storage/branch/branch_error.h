// BranchRuntimeError, the one error of the branch layer (branch state, read
// views, inherited layers, reachability, compaction, snapshot installs), and
// its two companions: BranchCompactionInvalidity, why a compaction request was
// refused, and BranchTimestampHistorySource, where the history that a read as
// of an instant needed was missing. Nothing in the branch layer aborts on bad
// input; a broken invariant becomes one of these with a fixed reason text.
//
// Reasons and field names are static texts chosen where the failure happens
// (string literals), so the error stores them as string_views.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/branch.h"
#include "core/layer_error.h"
#include "core/time.h"
#include "storage/table/table_error.h"

namespace morvex::storage::branch {

enum class BranchTimestampHistorySource : uint8_t {
  OwnState = 0,       // the branch's own timeline did not reach back far enough
  InheritedState = 1, // an inherited layer's history did not
  Combined = 2,       // the combined coverage of both did not
};
std::string_view name(BranchTimestampHistorySource source);
inline std::string debug_string(BranchTimestampHistorySource source) { return std::string(name(source)); }

class BranchCompactionInvalidity {
 public:
  enum class Kind : uint8_t {
    Generic,
    StaleCandidate,
    ProofMissing,
    ProofStale,
    ProofBranchMismatch,
    ProofUnsafeRecoveryHealth,
    ProofVisibleVersionBelowState,
    RetainedFloorAboveVisible,
    TimestampFloorWithoutCoverage,
    PinnedViewBelowFloor,
    InheritedLayerUnknown,
    InheritedLayerUnsafe,
    SharedTableSafetyUnknown,
    TombstoneElisionMissing,
    TombstoneElisionNotBottommost,
    TombstoneResurrectionRisk,
    TtlElisionMissing,
    TtlElisionNotBottommost,
    TtlCutoffExceedsTimestampFloor,
    ProofEpochInvalid,
    ProofFingerprintInvalid,
    TableManifestCoverageBeyondFloor,
    RetainedTimestampFloorMissing,
    CandidateMissingLevel,
    CandidateMissingTable,
  };

  // Any variant but Generic.
  constexpr BranchCompactionInvalidity(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  // Generic with its fixed reason text (a literal).
  static constexpr BranchCompactionInvalidity generic(std::string_view reason) {
    BranchCompactionInvalidity v(Kind::Generic);
    v.generic_reason_ = reason;
    return v;
  }

  Kind kind() const { return kind_; }
  // The text of Generic; empty otherwise.
  std::string_view generic_reason() const { return generic_reason_; }
  // The stable code the layers above keep when they wrap this refusal
  // ("failed_precondition.branch.row_pruning_proof_stale").
  std::string_view code() const;

  std::string to_string() const;
  std::string debug_string() const;
  bool operator==(const BranchCompactionInvalidity&) const = default;

 private:
  Kind kind_;
  std::string_view generic_reason_;
};

std::string_view name(BranchCompactionInvalidity::Kind kind);
inline std::string to_string(const BranchCompactionInvalidity& v) { return v.to_string(); }
inline std::string debug_string(const BranchCompactionInvalidity& v) { return v.debug_string(); }

// The variants of BranchRuntimeError. An error is made by constructing one of
// these and converting it: `BranchRuntimeError(InvalidBranchState{"..."})`.
namespace branch_error {
struct InvalidConfig {
  std::string_view field;
  std::string_view reason;
  bool operator==(const InvalidConfig&) const = default;
};
struct InvalidBranchState {
  std::string_view reason;
  bool operator==(const InvalidBranchState&) const = default;
};
struct BranchNotFound {
  core::BranchId branch_id;
  bool operator==(const BranchNotFound&) const = default;
};
struct BranchAlreadyExists {
  core::BranchId branch_id;
  bool operator==(const BranchAlreadyExists&) const = default;
};
struct InvalidBranchRow {
  std::string_view reason;
  bool operator==(const InvalidBranchRow&) const = default;
};
struct InvalidReadBound {
  std::string_view reason;
  bool operator==(const InvalidReadBound&) const = default;
};
struct InsufficientTimestampHistory {
  core::BranchId branch_id;
  core::Timestamp requested_timestamp;
  std::optional<core::Timestamp> earliest_available_timestamp;
  BranchTimestampHistorySource source = BranchTimestampHistorySource::OwnState;
  bool operator==(const InsufficientTimestampHistory&) const = default;
};
struct InvalidInheritedLayer {
  std::string_view reason;
  bool operator==(const InvalidInheritedLayer&) const = default;
};
struct InvalidReachability {
  std::string_view reason;
  bool operator==(const InvalidReachability&) const = default;
};
struct InvalidCompaction {
  BranchCompactionInvalidity reason;
  bool operator==(const InvalidCompaction&) const = default;
};
struct InvalidSnapshotInstall {
  std::string_view reason;
  bool operator==(const InvalidSnapshotInstall&) const = default;
};
struct TableRuntime {
  table::TableRuntimeError source;
  bool operator==(const TableRuntime&) const = default;
};
// The source is any lower error (a backend or object-service failure); it is
// reachable through the source query but never printed.
struct Publish {
  std::string_view reason;
  std::shared_ptr<const core::LowerLayerError> source;
  bool operator==(const Publish&) const = default;
};
}  // namespace branch_error

// Immutable once made; copies share the payload. The kind is inline and the
// fields sit in one shared heap block, so a Result carrying this error stays small.
class BranchRuntimeError {
 public:
  enum class Kind : uint8_t {
    InvalidConfig,
    InvalidBranchState,
    BranchNotFound,
    BranchAlreadyExists,
    InvalidBranchRow,
    InvalidReadBound,
    InsufficientTimestampHistory,
    InvalidInheritedLayer,
    InvalidReachability,
    InvalidCompaction,
    InvalidSnapshotInstall,
    TableRuntime,
    Publish,
  };

  using Variant = std::variant<branch_error::InvalidConfig, branch_error::InvalidBranchState,
                               branch_error::BranchNotFound, branch_error::BranchAlreadyExists,
                               branch_error::InvalidBranchRow, branch_error::InvalidReadBound,
                               branch_error::InsufficientTimestampHistory, branch_error::InvalidInheritedLayer,
                               branch_error::InvalidReachability, branch_error::InvalidCompaction,
                               branch_error::InvalidSnapshotInstall, branch_error::TableRuntime,
                               branch_error::Publish>;

  // Implicit from each variant, so `return std::unexpected(BranchRuntimeError(...))`
  // and conversions of a table error read naturally at the failure point.
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  BranchRuntimeError(V&& variant)  // NOLINT: implicit on purpose
      : BranchRuntimeError(Variant(std::forward<V>(variant))) {}
  BranchRuntimeError(Variant variant);  // NOLINT
  // A table engine failure becomes TableRuntime.
  BranchRuntimeError(table::TableRuntimeError source);  // NOLINT

  Kind kind() const { return error_.kind(); }
  const Variant& variant() const { return error_.payload(); }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&error_.payload());
  }
  // The fixed reason text of the variants that carry one as text; empty otherwise.
  std::string_view reason() const;

  // The error source: the table error of TableRuntime; null otherwise.
  const table::TableRuntimeError* table_source() const;
  // The shared source of Publish when present; null otherwise.
  std::shared_ptr<const core::LowerLayerError> publish_source() const;
  bool has_source() const { return table_source() != nullptr || publish_source() != nullptr; }
  // The source's display text, when there is a source.
  std::optional<std::string> source_message() const;

  // The stable code the layers above keep when they wrap this error
  // ("failed_precondition.branch.state"); an InvalidCompaction's is its refusal's.
  std::string_view code() const;

  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const BranchRuntimeError& other) const { return variant() == other.variant(); }

 private:
  core::SharedErrorPayload<Kind, Variant> error_;
};

std::string_view name(BranchRuntimeError::Kind kind);
// The refusal of an operation the branch's current state does not allow.
inline BranchRuntimeError branch_state_error(std::string_view reason) {
  return BranchRuntimeError(branch_error::InvalidBranchState{reason});
}
inline std::string to_string(const BranchRuntimeError& e) { return e.to_string(); }
inline std::string debug_string(const BranchRuntimeError& e) { return e.debug_string(); }

}  // namespace morvex::storage::branch
