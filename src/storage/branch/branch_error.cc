// Display and debug texts of the branch layer's errors. Display texts are the
// fixed messages callers see; debug texts are structural, for diagnostics.
#include "storage/branch/branch_error.h"

#include "core/enum_names.h"

namespace morvex::storage::branch {

namespace {

// The text goes in unescaped, so the result is meant for reading, not for parsing.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Inherits the call operator of every lambda given, so std::visit picks the one for the payload's
// type by ordinary overload resolution. A lambda naming the exact type wins over a generic one,
// which is how reason() can end with a catch-all.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} take its template arguments from the lambdas, whose types cannot be written
// out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

constexpr core::EnumName<BranchTimestampHistorySource> kBranchTimestampHistorySourceNames[] = {
    {BranchTimestampHistorySource::OwnState, "OwnState"},
    {BranchTimestampHistorySource::InheritedState, "InheritedState"},
    {BranchTimestampHistorySource::Combined, "Combined"},
};
// A value with no row in the table gives "Unknown". InsufficientTimestampHistory puts this name in
// both its display and its debug text, so renaming an entry changes what callers read.
std::string_view name(BranchTimestampHistorySource source) {
  return core::enum_name(kBranchTimestampHistorySourceNames, source, "Unknown");
}

namespace {

using InvalidityKind = BranchCompactionInvalidity::Kind;
using RuntimeKind = BranchRuntimeError::Kind;

// What each compaction refusal is, stated once: its variant name, its message
// (Generic carries its own) and the stable code the layers above keep when
// they wrap it.
struct CompactionInvalidityRow {
  // Rows stand in the order of the enum, which the static_assert below the table guards.
  InvalidityKind kind;
  std::string_view name;
  // Empty for Generic, so to_string() must turn to the reason held in the object before it reads
  // this column.
  std::string_view message;
  // Returned by code() alone; neither to_string() nor debug_string() prints it, so a message can
  // be reworded without touching the code.
  std::string_view code;
};

// The views point at string literals, which last as long as the program. The name and code taken
// from a row therefore stay valid after the error object is gone.
constexpr CompactionInvalidityRow kCompactionInvalidities[] = {
    {InvalidityKind::Generic, "Generic", "", "failed_precondition.branch.invalid_compaction"},
    {InvalidityKind::StaleCandidate, "StaleCandidate", "compaction candidate superseded by concurrent maintenance",
     "failed_precondition.branch.compaction_candidate_stale"},
    {InvalidityKind::ProofMissing, "ProofMissing", "branch compaction pruning requires an explicit retention proof",
     "failed_precondition.branch.row_pruning_proof_missing"},
    {InvalidityKind::ProofStale, "ProofStale", "row pruning proof is stale",
     "failed_precondition.branch.row_pruning_proof_stale"},
    {InvalidityKind::ProofBranchMismatch, "ProofBranchMismatch", "row pruning proof branch must match branch state",
     "failed_precondition.branch.row_pruning_proof_branch_mismatch"},
    {InvalidityKind::ProofUnsafeRecoveryHealth, "ProofUnsafeRecoveryHealth",
     "row pruning recovery health epoch must be nonzero",
     "failed_precondition.branch.row_pruning_proof_unsafe_recovery_health"},
    {InvalidityKind::ProofVisibleVersionBelowState, "ProofVisibleVersionBelowState",
     "row pruning proof visible version must not be below branch state",
     "failed_precondition.branch.row_pruning_proof_visible_version_below_state"},
    {InvalidityKind::RetainedFloorAboveVisible, "RetainedFloorAboveVisible",
     "row pruning retained version floor must not exceed visible version",
     "failed_precondition.branch.row_pruning_retained_floor_above_visible"},
    {InvalidityKind::TimestampFloorWithoutCoverage, "TimestampFloorWithoutCoverage",
     "row pruning timestamp floor requires retained timestamp coverage",
     "failed_precondition.branch.row_pruning_timestamp_floor_without_coverage"},
    {InvalidityKind::PinnedViewBelowFloor, "PinnedViewBelowFloor",
     "row pruning proof is blocked by pinned read history",
     "failed_precondition.branch.row_pruning_pinned_view_below_floor"},
    {InvalidityKind::InheritedLayerUnknown, "InheritedLayerUnknown", "row pruning inherited-layer safety is unknown",
     "failed_precondition.branch.row_pruning_inherited_layer_unknown"},
    {InvalidityKind::InheritedLayerUnsafe, "InheritedLayerUnsafe", "row pruning proof cannot ignore inherited layers",
     "failed_precondition.branch.row_pruning_inherited_layer_unsafe"},
    {InvalidityKind::SharedTableSafetyUnknown, "SharedTableSafetyUnknown",
     "row pruning cross-branch shared-table safety is unknown",
     "failed_precondition.branch.row_pruning_shared_table_safety_unknown"},
    {InvalidityKind::TombstoneElisionMissing, "TombstoneElisionMissing",
     "row pruning tombstone elision requires bottommost proof",
     "failed_precondition.branch.row_pruning_tombstone_elision_missing"},
    {InvalidityKind::TombstoneElisionNotBottommost, "TombstoneElisionNotBottommost",
     "row pruning tombstone elision requires bottommost compaction",
     "failed_precondition.branch.row_pruning_tombstone_elision_not_bottommost"},
    {InvalidityKind::TombstoneResurrectionRisk, "TombstoneResurrectionRisk",
     "row pruning tombstone elision would resurrect an older value",
     "failed_precondition.branch.row_pruning_tombstone_resurrection_risk"},
    {InvalidityKind::TtlElisionMissing, "TtlElisionMissing", "row pruning expired rows require TTL proof",
     "failed_precondition.branch.row_pruning_ttl_elision_missing"},
    {InvalidityKind::TtlElisionNotBottommost, "TtlElisionNotBottommost",
     "row pruning expired rows require bottommost compaction",
     "failed_precondition.branch.row_pruning_ttl_elision_not_bottommost"},
    {InvalidityKind::TtlCutoffExceedsTimestampFloor, "TtlCutoffExceedsTimestampFloor",
     "row pruning TTL cutoff must not exceed retained timestamp floor",
     "failed_precondition.branch.row_pruning_ttl_cutoff_exceeds_timestamp_floor"},
    {InvalidityKind::ProofEpochInvalid, "ProofEpochInvalid", "row pruning proof epoch must be nonzero",
     "failed_precondition.branch.row_pruning_proof_epoch_invalid"},
    {InvalidityKind::ProofFingerprintInvalid, "ProofFingerprintInvalid",
     "row pruning branch state fingerprint must be nonzero",
     "failed_precondition.branch.row_pruning_proof_fingerprint_invalid"},
    {InvalidityKind::TableManifestCoverageBeyondFloor, "TableManifestCoverageBeyondFloor",
     "row pruning table manifest coverage must include retained floor",
     "failed_precondition.branch.row_pruning_table_manifest_coverage_beyond_floor"},
    {InvalidityKind::RetainedTimestampFloorMissing, "RetainedTimestampFloorMissing",
     "row pruning requires a retained timestamp floor",
     "failed_precondition.branch.row_pruning_retained_timestamp_floor_missing"},
    {InvalidityKind::CandidateMissingLevel, "CandidateMissingLevel", "row pruning candidate references missing level",
     "failed_precondition.branch.compaction_candidate_missing_level"},
    {InvalidityKind::CandidateMissingTable, "CandidateMissingTable", "row pruning candidate references missing table",
     "failed_precondition.branch.compaction_candidate_missing_table"},
};
// The second argument is the number of kinds up to and including CandidateMissingTable. A kind
// appended to the enum needs a row at the end of the table and must be named here as the new last
// one.
static_assert(
    core::rows_follow_kinds(kCompactionInvalidities, static_cast<size_t>(InvalidityKind::CandidateMissingTable) + 1));

// The one lookup behind the name, message and code of a refusal, so the three cannot come from
// different rows.
const CompactionInvalidityRow& compaction_row(InvalidityKind kind) {
  return core::kind_row(kCompactionInvalidities, kind);
}

// Each runtime error kind's variant name and the stable code the layers above
// keep when they wrap it (InvalidCompaction's is its refusal's).
struct BranchKindRow {
  RuntimeKind kind;
  std::string_view name;
  // Not unique to a kind: InsufficientTimestampHistory and InvalidBranchState share one code. A
  // caller that must tell them apart has to look at the kind.
  std::string_view code;
};

// The code in the InvalidCompaction row is not what BranchRuntimeError::code() returns for that
// kind, because the refusal inside the payload is asked first. Its name is used as in any other
// row.
constexpr BranchKindRow kBranchKinds[] = {
    {RuntimeKind::InvalidConfig, "InvalidConfig", "failed_precondition.branch.config"},
    {RuntimeKind::InvalidBranchState, "InvalidBranchState", "failed_precondition.branch.state"},
    {RuntimeKind::BranchNotFound, "BranchNotFound", "not_found.branch.branch_id"},
    {RuntimeKind::BranchAlreadyExists, "BranchAlreadyExists", "already_exists.branch.branch_id"},
    {RuntimeKind::InvalidBranchRow, "InvalidBranchRow", "failed_precondition.branch.row"},
    {RuntimeKind::InvalidReadBound, "InvalidReadBound", "failed_precondition.branch.read_bound"},
    {RuntimeKind::InsufficientTimestampHistory, "InsufficientTimestampHistory", "failed_precondition.branch.state"},
    {RuntimeKind::InvalidInheritedLayer, "InvalidInheritedLayer", "failed_precondition.branch.inherited_layer"},
    {RuntimeKind::InvalidReachability, "InvalidReachability", "failed_precondition.branch.reachability"},
    {RuntimeKind::InvalidCompaction, "InvalidCompaction", "failed_precondition.branch.state"},
    {RuntimeKind::InvalidSnapshotInstall, "InvalidSnapshotInstall", "failed_precondition.branch.snapshot_install"},
    {RuntimeKind::TableRuntime, "TableRuntime", "failed_precondition.branch.table_runtime"},
    {RuntimeKind::Publish, "Publish", "failed_precondition.branch.publish"},
};
// Publish stands for the last kind here, as CandidateMissingTable does for the refusals, and has
// to be replaced when a kind is added after it.
static_assert(core::rows_follow_kinds(kBranchKinds, static_cast<size_t>(RuntimeKind::Publish) + 1));

// Serves both name() and the general path of code().
const BranchKindRow& branch_kind_row(RuntimeKind kind) { return core::kind_row(kBranchKinds, kind); }

}  // namespace

std::string_view name(BranchCompactionInvalidity::Kind kind) { return compaction_row(kind).name; }
std::string_view BranchCompactionInvalidity::code() const { return compaction_row(kind_).code; }

// ProofStale gives "row pruning proof is stale", while Generic gives the text it was built with.
// The result is an owned string, so it does not depend on this object afterwards.
std::string BranchCompactionInvalidity::to_string() const {
  if (kind_ == Kind::Generic) return std::string(generic_reason_);
  return std::string(compaction_row(kind_).message);
}

// Only Generic carries text worth showing: with the reason bad input it becomes Generic("bad
// input"). Every other kind prints its bare variant name, such as ProofStale.
std::string BranchCompactionInvalidity::debug_string() const {
  if (kind_ == Kind::Generic) return "Generic(" + quoted(generic_reason_) + ")";
  return std::string(name(kind_));
}

// The kind is the index of the active alternative, so the alternatives of Variant must be listed
// in the same order as Kind; swapping two of them would give errors the wrong name and code.
// Reading the index next to the move is fine in either order of evaluation, since a moved-from
// std::variant keeps its index.
BranchRuntimeError::BranchRuntimeError(Variant variant)
    : error_(static_cast<Kind>(variant.index()), std::move(variant)) {}

// Goes through the constructor above, so the kind is again taken from the variant and is not
// stated a second time here.
BranchRuntimeError::BranchRuntimeError(table::TableRuntimeError source)
    : BranchRuntimeError(Variant(branch_error::TableRuntime{std::move(source)})) {}

std::string_view name(BranchRuntimeError::Kind kind) { return branch_kind_row(kind).name; }

// A compaction error answers with the code of its refusal. For ProofStale that is
// "failed_precondition.branch.row_pruning_proof_stale", not the general code in the
// InvalidCompaction row.
std::string_view BranchRuntimeError::code() const {
  if (const auto* compaction = get_if<branch_error::InvalidCompaction>()) return compaction->reason.code();
  return branch_kind_row(kind()).code;
}

// Empty for the payloads without a plain reason text: BranchNotFound, BranchAlreadyExists,
// InsufficientTimestampHistory, InvalidCompaction and TableRuntime. An empty result therefore does
// not mean that there was no error, and to_string() still has a message for each of them.
std::string_view BranchRuntimeError::reason() const {
  using namespace branch_error;
  // std::visit needs one return type from all the lambdas, hence the explicit std::string_view in
  // the catch-all. That catch-all also means a new payload with a reason compiles without a case
  // of its own and then reports an empty reason.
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

// The pointer leads into this error's own payload, so it must not be used after the error is
// destroyed or assigned to. Null for every kind but TableRuntime.
const table::TableRuntimeError* BranchRuntimeError::table_source() const {
  const auto* v = get_if<branch_error::TableRuntime>();
  return v ? &v->source : nullptr;
}

// Hands out shared ownership, so unlike table_source() the result may outlive this error. Null has
// two meanings: the error is not a Publish, or it is a Publish that was made without a source.
std::shared_ptr<const core::LowerLayerError> BranchRuntimeError::publish_source() const {
  const auto* v = get_if<branch_error::Publish>();
  return v ? v->source : nullptr;
}

// The payload is a single alternative, so at most one of the two sources exists and the order of
// the tests does not matter. A Publish without a source gives nullopt, like the kinds that cannot
// have one.
std::optional<std::string> BranchRuntimeError::source_message() const {
  if (const auto* t = table_source()) return t->to_string();
  if (auto p = publish_source()) return p->to_string();
  return std::nullopt;
}

// There is no catch-all here, so a new payload type fails to compile until it gets a text. Nested
// errors add their own message after the prefix: a stale proof reads "branch compaction request is
// invalid: row pruning proof is stale". Publish prints only its reason; the text of its source
// comes from source_message().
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
            // The middle part appears only when an earliest timestamp is known. Without it the
            // text runs straight from the requested timestamp to the source, as in "... requested
            // timestamp T from OwnState", with T standing for the printed value.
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

// Each text is the variant name followed by its fields in braces, for example InvalidBranchState {
// reason: "..." }. As in to_string(), each payload type needs its own case, or the visit does not
// compile.
std::string BranchRuntimeError::debug_string() const {
  using namespace branch_error;
  const std::string head(name(kind()));
  // Shared by the payloads whose only field is a reason. It holds head by reference, which works
  // because it is called only while this function is running.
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
            // The earliest timestamp is handed over as the optional itself, so its field is
            // printed even when there is no value, whereas to_string() leaves that part out.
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
            // The source may be null, so it is tested before it is asked for its text. A missing
            // one prints "source: None", a present one is wrapped in Some(...).
            return head + " { reason: " + quoted(v.reason) +
                   ", source: " + (v.source ? "Some(" + v.source->debug_string() + ")" : std::string("None")) + " }";
          },
      },
      error_.payload());
}

}  // namespace morvex::storage::branch
