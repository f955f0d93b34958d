// Display and debug texts of the branch layer's errors. Display texts are the
// fixed messages callers see; debug texts are structural, for diagnostics.
#include "storage/branch/branch_error.h"

#include "core/enum_names.h"

namespace morvex::storage::branch {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

constexpr core::EnumName<BranchTimestampHistorySource> kBranchTimestampHistorySourceNames[] = {
    {BranchTimestampHistorySource::OwnState, "OwnState"},
    {BranchTimestampHistorySource::InheritedState, "InheritedState"},
    {BranchTimestampHistorySource::Combined, "Combined"},
};
std::string_view name(BranchTimestampHistorySource source) {
  return core::enum_name(kBranchTimestampHistorySourceNames, source, "Unknown");
}

constexpr core::EnumName<BranchCompactionInvalidity::Kind> kBranchCompactionInvalidityKindNames[] = {
    {BranchCompactionInvalidity::Kind::Generic, "Generic"},
    {BranchCompactionInvalidity::Kind::StaleCandidate, "StaleCandidate"},
    {BranchCompactionInvalidity::Kind::ProofMissing, "ProofMissing"},
    {BranchCompactionInvalidity::Kind::ProofStale, "ProofStale"},
    {BranchCompactionInvalidity::Kind::ProofBranchMismatch, "ProofBranchMismatch"},
    {BranchCompactionInvalidity::Kind::ProofUnsafeRecoveryHealth, "ProofUnsafeRecoveryHealth"},
    {BranchCompactionInvalidity::Kind::ProofVisibleVersionBelowState, "ProofVisibleVersionBelowState"},
    {BranchCompactionInvalidity::Kind::RetainedFloorAboveVisible, "RetainedFloorAboveVisible"},
    {BranchCompactionInvalidity::Kind::TimestampFloorWithoutCoverage, "TimestampFloorWithoutCoverage"},
    {BranchCompactionInvalidity::Kind::PinnedViewBelowFloor, "PinnedViewBelowFloor"},
    {BranchCompactionInvalidity::Kind::InheritedLayerUnknown, "InheritedLayerUnknown"},
    {BranchCompactionInvalidity::Kind::InheritedLayerUnsafe, "InheritedLayerUnsafe"},
    {BranchCompactionInvalidity::Kind::SharedTableSafetyUnknown, "SharedTableSafetyUnknown"},
    {BranchCompactionInvalidity::Kind::TombstoneElisionMissing, "TombstoneElisionMissing"},
    {BranchCompactionInvalidity::Kind::TombstoneElisionNotBottommost, "TombstoneElisionNotBottommost"},
    {BranchCompactionInvalidity::Kind::TombstoneResurrectionRisk, "TombstoneResurrectionRisk"},
    {BranchCompactionInvalidity::Kind::TtlElisionMissing, "TtlElisionMissing"},
    {BranchCompactionInvalidity::Kind::TtlElisionNotBottommost, "TtlElisionNotBottommost"},
    {BranchCompactionInvalidity::Kind::TtlCutoffExceedsTimestampFloor, "TtlCutoffExceedsTimestampFloor"},
    {BranchCompactionInvalidity::Kind::ProofEpochInvalid, "ProofEpochInvalid"},
    {BranchCompactionInvalidity::Kind::ProofFingerprintInvalid, "ProofFingerprintInvalid"},
    {BranchCompactionInvalidity::Kind::TableManifestCoverageBeyondFloor, "TableManifestCoverageBeyondFloor"},
    {BranchCompactionInvalidity::Kind::RetainedTimestampFloorMissing, "RetainedTimestampFloorMissing"},
    {BranchCompactionInvalidity::Kind::CandidateMissingLevel, "CandidateMissingLevel"},
    {BranchCompactionInvalidity::Kind::CandidateMissingTable, "CandidateMissingTable"},
};
std::string_view name(BranchCompactionInvalidity::Kind kind) {
  return core::enum_name(kBranchCompactionInvalidityKindNames, kind, "Unknown");
}

std::string BranchCompactionInvalidity::to_string() const {
  using K = Kind;
  switch (kind_) {
    case K::Generic: return std::string(generic_reason_);
    case K::StaleCandidate: return "compaction candidate superseded by concurrent maintenance";
    case K::ProofMissing: return "branch compaction pruning requires an explicit retention proof";
    case K::ProofStale: return "row pruning proof is stale";
    case K::ProofBranchMismatch: return "row pruning proof branch must match branch state";
    case K::ProofUnsafeRecoveryHealth: return "row pruning recovery health epoch must be nonzero";
    case K::ProofVisibleVersionBelowState: return "row pruning proof visible version must not be below branch state";
    case K::RetainedFloorAboveVisible: return "row pruning retained version floor must not exceed visible version";
    case K::TimestampFloorWithoutCoverage: return "row pruning timestamp floor requires retained timestamp coverage";
    case K::PinnedViewBelowFloor: return "row pruning proof is blocked by pinned read history";
    case K::InheritedLayerUnknown: return "row pruning inherited-layer safety is unknown";
    case K::InheritedLayerUnsafe: return "row pruning proof cannot ignore inherited layers";
    case K::SharedTableSafetyUnknown: return "row pruning cross-branch shared-table safety is unknown";
    case K::TombstoneElisionMissing: return "row pruning tombstone elision requires bottommost proof";
    case K::TombstoneElisionNotBottommost: return "row pruning tombstone elision requires bottommost compaction";
    case K::TombstoneResurrectionRisk: return "row pruning tombstone elision would resurrect an older value";
    case K::TtlElisionMissing: return "row pruning expired rows require TTL proof";
    case K::TtlElisionNotBottommost: return "row pruning expired rows require bottommost compaction";
    case K::TtlCutoffExceedsTimestampFloor: return "row pruning TTL cutoff must not exceed retained timestamp floor";
    case K::ProofEpochInvalid: return "row pruning proof epoch must be nonzero";
    case K::ProofFingerprintInvalid: return "row pruning branch state fingerprint must be nonzero";
    case K::TableManifestCoverageBeyondFloor: return "row pruning table manifest coverage must include retained floor";
    case K::RetainedTimestampFloorMissing: return "row pruning requires a retained timestamp floor";
    case K::CandidateMissingLevel: return "row pruning candidate references missing level";
    case K::CandidateMissingTable: return "row pruning candidate references missing table";
  }
  return "unknown compaction invalidity";
}

std::string BranchCompactionInvalidity::debug_string() const {
  if (kind_ == Kind::Generic) return "Generic(" + quoted(generic_reason_) + ")";
  return std::string(name(kind_));
}

BranchRuntimeError::BranchRuntimeError(Variant variant)
    : error_(static_cast<Kind>(variant.index()), std::move(variant)) {}

BranchRuntimeError::BranchRuntimeError(table::TableRuntimeError source)
    : BranchRuntimeError(Variant(branch_error::TableRuntime{std::move(source)})) {}

constexpr core::EnumName<BranchRuntimeError::Kind> kBranchRuntimeErrorKindNames[] = {
    {BranchRuntimeError::Kind::InvalidConfig, "InvalidConfig"},
    {BranchRuntimeError::Kind::InvalidBranchState, "InvalidBranchState"},
    {BranchRuntimeError::Kind::BranchNotFound, "BranchNotFound"},
    {BranchRuntimeError::Kind::BranchAlreadyExists, "BranchAlreadyExists"},
    {BranchRuntimeError::Kind::InvalidBranchRow, "InvalidBranchRow"},
    {BranchRuntimeError::Kind::InvalidReadBound, "InvalidReadBound"},
    {BranchRuntimeError::Kind::InsufficientTimestampHistory, "InsufficientTimestampHistory"},
    {BranchRuntimeError::Kind::InvalidInheritedLayer, "InvalidInheritedLayer"},
    {BranchRuntimeError::Kind::InvalidReachability, "InvalidReachability"},
    {BranchRuntimeError::Kind::InvalidCompaction, "InvalidCompaction"},
    {BranchRuntimeError::Kind::InvalidSnapshotInstall, "InvalidSnapshotInstall"},
    {BranchRuntimeError::Kind::TableRuntime, "TableRuntime"},
    {BranchRuntimeError::Kind::Publish, "Publish"},
};
std::string_view name(BranchRuntimeError::Kind kind) {
  return core::enum_name(kBranchRuntimeErrorKindNames, kind, "Unknown");
}

std::string_view BranchRuntimeError::reason() const {
  using namespace branch_error;
  return std::visit(Overload{
                        [](const InvalidConfig& v) { return v.reason; },
                        [](const InvalidBranchState& v) { return v.reason; },
                        [](const InvalidBranchRow& v) { return v.reason; },
                        [](const InvalidReadBound& v) { return v.reason; },
                        [](const InvalidInheritedLayer& v) { return v.reason; },
                        [](const InvalidReachability& v) { return v.reason; },
                        [](const InvalidSnapshotInstall& v) { return v.reason; },
                        [](const Publish& v) { return v.reason; },
                        [](const auto&) { return std::string_view(); },
                    },
                    error_.payload());
}

const table::TableRuntimeError* BranchRuntimeError::table_source() const {
  const auto* v = get_if<branch_error::TableRuntime>();
  return v ? &v->source : nullptr;
}

std::shared_ptr<const core::LowerLayerError> BranchRuntimeError::publish_source() const {
  const auto* v = get_if<branch_error::Publish>();
  return v ? v->source : nullptr;
}

std::optional<std::string> BranchRuntimeError::source_message() const {
  if (const auto* t = table_source()) return t->to_string();
  if (auto p = publish_source()) return p->to_string();
  return std::nullopt;
}

std::string BranchRuntimeError::to_string() const {
  using namespace branch_error;
  return std::visit(
      Overload{
          [](const InvalidConfig& v) {
            return "branch runtime configuration field " + std::string(v.field) + " is invalid: " +
                   std::string(v.reason);
          },
          [](const InvalidBranchState& v) { return "branch state is invalid: " + std::string(v.reason); },
          [](const BranchNotFound& v) { return "branch " + core::to_string(v.branch_id) + " was not found"; },
          [](const BranchAlreadyExists& v) { return "branch " + core::to_string(v.branch_id) + " already exists"; },
          [](const InvalidBranchRow& v) { return "branch row is invalid: " + std::string(v.reason); },
          [](const InvalidReadBound& v) { return "branch read bound is invalid: " + std::string(v.reason); },
          [](const InsufficientTimestampHistory& v) {
            std::string out = "branch " + core::to_string(v.branch_id) +
                              " has insufficient timestamp history for requested timestamp " +
                              core::debug_string(v.requested_timestamp);
            if (v.earliest_available_timestamp) {
              out += "; earliest available timestamp is " + core::debug_string(*v.earliest_available_timestamp);
            }
            return out + " from " + std::string(name(v.source));
          },
          [](const InvalidInheritedLayer& v) { return "inherited branch layer is invalid: " + std::string(v.reason); },
          [](const InvalidReachability& v) {
            return "branch reachability facts are invalid: " + std::string(v.reason);
          },
          [](const InvalidCompaction& v) { return "branch compaction request is invalid: " + v.reason.to_string(); },
          [](const InvalidSnapshotInstall& v) {
            return "branch snapshot install request is invalid: " + std::string(v.reason);
          },
          [](const TableRuntime& v) { return "table runtime operation failed: " + v.source.to_string(); },
          [](const Publish& v) { return "branch table publication failed: " + std::string(v.reason); },
      },
      error_.payload());
}

std::string BranchRuntimeError::debug_string() const {
  using namespace branch_error;
  const std::string head(name(kind()));
  auto reason_only = [&](std::string_view reason) { return head + " { reason: " + quoted(reason) + " }"; };
  return std::visit(
      Overload{
          [&](const InvalidConfig& v) {
            return head + " { field: " + quoted(v.field) + ", reason: " + quoted(v.reason) + " }";
          },
          [&](const InvalidBranchState& v) { return reason_only(v.reason); },
          [&](const BranchNotFound& v) { return head + " { branch_id: " + core::debug_string(v.branch_id) + " }"; },
          [&](const BranchAlreadyExists& v) {
            return head + " { branch_id: " + core::debug_string(v.branch_id) + " }";
          },
          [&](const InvalidBranchRow& v) { return reason_only(v.reason); },
          [&](const InvalidReadBound& v) { return reason_only(v.reason); },
          [&](const InsufficientTimestampHistory& v) {
            return head + " { branch_id: " + core::debug_string(v.branch_id) +
                   ", requested_timestamp: " + core::debug_string(v.requested_timestamp) +
                   ", earliest_available_timestamp: " + core::debug_string(v.earliest_available_timestamp) +
                   ", source: " + std::string(name(v.source)) + " }";
          },
          [&](const InvalidInheritedLayer& v) { return reason_only(v.reason); },
          [&](const InvalidReachability& v) { return reason_only(v.reason); },
          [&](const InvalidCompaction& v) { return head + " { reason: " + v.reason.debug_string() + " }"; },
          [&](const InvalidSnapshotInstall& v) { return reason_only(v.reason); },
          [&](const TableRuntime& v) { return head + " { source: " + v.source.debug_string() + " }"; },
          [&](const Publish& v) {
            return head + " { reason: " + quoted(v.reason) +
                   ", source: " + (v.source ? "Some(" + v.source->debug_string() + ")" : std::string("None")) + " }";
          },
      },
      error_.payload());
}

}  // namespace morvex::storage::branch
