// Display and debug texts of the commit layer's error. Display texts are the
// fixed messages callers see; the source never appears in them.
#include "storage/commit/commit_error.h"

#include "core/enum_names.h"
#include "core/hex.h"

namespace morvex::storage::commit {

using K = CommitRuntimeError::Kind;
using core::set_field;

// One flat block serves every kind. A factory fills just the fields its kind uses and the rest
// keep their defaults, so a field has meaning only together with the kind. The header merely
// declares this struct, which is why the members that read it are defined in this file. A new
// field needs a neutral default, since accessors return it for the kinds that do not set it.
struct CommitRuntimeError::Payload {
  // Set by invalid_config alone. Like reason it is a non-owning view: passing text from a
  // temporary std::string would leave it dangling once the error travels up the call chain.
  std::string_view field;
  std::string_view reason;
  // Also holds the expected branch of BranchMismatch, and for CommitConflict a copy of the
  // conflict's own branch.
  core::BranchId branch_id;
  core::BranchId second_branch;  // actual branch of BranchMismatch
  // Meaning depends on the kind: the measured length with the limit in second for the two size
  // errors, the expected generation with the actual one in second for BranchGenerationMismatch,
  // and the exhausted generation alone for BranchGenerationExhausted.
  uint64_t first = 0;
  uint64_t second = 0;
  uint8_t space_id = 0;
  // Doubles as the last allocated version of VersionAllocatorOverflow, in which case it names no
  // failed commit.
  core::CommitVersion commit_version;
  // Must be set for LowerLayer: to_string and debug_string dereference it for that kind without a
  // check.
  std::optional<CommitLowerLayer> layer;
  // Must be set for CommitConflict, because both text methods dereference it for that kind without
  // a check.
  std::optional<commit::CommitConflict> conflict;
  // Null when no cause was given; debug_string then prints "source: None".
  Source source;

  // Memberwise: the views compare by content, so equal texts at different addresses match, while
  // source compares by pointer. Two errors with identical fields but separately built sources are
  // therefore unequal.
  bool operator==(const Payload&) const = default;
};

namespace {

// Adds the quotes only; a quote or backslash inside the text is not escaped.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// Identifier spellings for debug_string; the table of display texts below serves to_string. A new
// layer needs a row in both.
constexpr core::EnumName<CommitLowerLayer> kCommitLowerLayerNames[] = {
    {CommitLowerLayer::BranchRuntime, "BranchRuntime"},
    {CommitLowerLayer::StorageBudget, "StorageBudget"},
    {CommitLowerLayer::WalFormat, "WalFormat"},
    {CommitLowerLayer::WalService, "WalService"},
};
std::string_view name(CommitLowerLayer layer) { return core::enum_name(kCommitLowerLayerNames, layer, "Unknown"); }

constexpr core::EnumName<CommitLowerLayer> kCommitLowerLayerDisplayTexts[] = {
    {CommitLowerLayer::BranchRuntime, "branch runtime"},
    {CommitLowerLayer::StorageBudget, "storage budget"},
    {CommitLowerLayer::WalFormat, "wal format"},
    {CommitLowerLayer::WalService, "wal service"},
};
// Lowercase wording meant to sit inside a sentence, as in "commit lower layer wal service failed:
// ...".
std::string_view display_text(CommitLowerLayer layer) {
  return core::enum_name(kCommitLowerLayerDisplayTexts, layer, "unknown");
}

// Returns a reference into the shared block, not a copy, so anything reached through it lives only
// as long as some copy of the error does.
const CommitRuntimeError::Payload& CommitRuntimeError::payload() const { return error_.payload(); }

// Each factory names the fields it writes.
CommitRuntimeError CommitRuntimeError::invalid_config(std::string_view field, std::string_view reason) {
  // Each set_field pairs a Payload member with its value, so the pairs may stand in any order;
  // fields not named stay at their defaults.
  return CommitRuntimeError(Shared::with(K::InvalidConfig,
      set_field(&Payload::field, field), set_field(&Payload::reason, reason)));
}
CommitRuntimeError CommitRuntimeError::invalid_commit_state(std::string_view reason) {
  // with_reason is the short form for kinds described by a reason alone, or by a reason and a
  // source. The kinds built this way are exactly those with a non-empty reason_prefix in
  // kCommitKinds, and to_string relies on that pairing.
  return CommitRuntimeError(Shared::with_reason(K::InvalidCommitState, reason));
}
CommitRuntimeError CommitRuntimeError::invalid_commit_phase(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidCommitPhase, reason));
}
CommitRuntimeError CommitRuntimeError::invalid_visibility_facts(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidVisibilityFacts, reason));
}
CommitRuntimeError CommitRuntimeError::invalid_batch(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidBatch, reason));
}
CommitRuntimeError CommitRuntimeError::invalid_mutation(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidMutation, reason));
}
// The measured size goes first and the limit second, the order to_string expects: (5000, 4096)
// reads "commit mutation encodes to 5000 bytes, above the 4096-byte row limit". Swapped arguments
// would still compile.
CommitRuntimeError CommitRuntimeError::mutation_too_large(uint64_t row_len, uint64_t max_row_len) {
  return CommitRuntimeError(Shared::with(K::MutationTooLarge,
      set_field(&Payload::first, row_len), set_field(&Payload::second, max_row_len)));
}
CommitRuntimeError CommitRuntimeError::mutation_key_too_large(uint64_t key_len, uint64_t max_key_len) {
  return CommitRuntimeError(Shared::with(K::MutationKeyTooLarge,
      set_field(&Payload::first, key_len), set_field(&Payload::second, max_key_len)));
}
CommitRuntimeError CommitRuntimeError::invalid_validation_facts(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidValidationFacts, reason));
}
CommitRuntimeError CommitRuntimeError::invalid_timeline_fact(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidTimelineFact, reason));
}
CommitRuntimeError CommitRuntimeError::timeline_conflict(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::TimelineConflict, reason));
}
CommitRuntimeError CommitRuntimeError::duplicate_mutation_key(uint8_t space_id) {
  return CommitRuntimeError(Shared::with(K::DuplicateMutationKey, set_field(&Payload::space_id, space_id)));
}
// The expected branch shares the branch_id field, so branch_id() on this error returns the same
// value as expected_branch(). Both parameters have the same type, so swapping them goes unnoticed
// by the compiler.
CommitRuntimeError CommitRuntimeError::branch_mismatch(core::BranchId expected, core::BranchId actual) {
  return CommitRuntimeError(Shared::with(K::BranchMismatch,
      set_field(&Payload::branch_id, expected), set_field(&Payload::second_branch, actual)));
}
CommitRuntimeError CommitRuntimeError::branch_already_exists(core::BranchId branch_id) {
  return CommitRuntimeError(Shared::with(K::BranchAlreadyExists, set_field(&Payload::branch_id, branch_id)));
}
CommitRuntimeError CommitRuntimeError::branch_not_found(core::BranchId branch_id) {
  return CommitRuntimeError(Shared::with(K::BranchNotFound, set_field(&Payload::branch_id, branch_id)));
}
CommitRuntimeError CommitRuntimeError::branch_not_writable(core::BranchId branch_id, std::string_view reason) {
  return CommitRuntimeError(Shared::with(K::BranchNotWritable,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
// With expected 3 and actual 5 the message ends "generation mismatch: expected 3, actual 5".
CommitRuntimeError CommitRuntimeError::branch_generation_mismatch(core::BranchId branch_id, uint64_t expected,
                                                                  uint64_t actual) {
  return CommitRuntimeError(Shared::with(K::BranchGenerationMismatch,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::first, expected),
      set_field(&Payload::second, actual)));
}
// Only first is written; second_number() stays 0 for this kind.
CommitRuntimeError CommitRuntimeError::branch_generation_exhausted(core::BranchId branch_id, uint64_t generation) {
  return CommitRuntimeError(Shared::with(K::BranchGenerationExhausted,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::first, generation)));
}
CommitRuntimeError CommitRuntimeError::branch_guard_unavailable(core::BranchId branch_id, std::string_view reason) {
  return CommitRuntimeError(Shared::with(K::BranchGuardUnavailable,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::reason, reason)));
}
CommitRuntimeError CommitRuntimeError::commit_quiesce_unavailable(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::CommitQuiesceUnavailable, reason));
}
// The branch is copied out of the conflict so that branch_id() answers for this kind too. The
// texts read the conflict itself, not the copy.
CommitRuntimeError CommitRuntimeError::commit_conflict(commit::CommitConflict conflict) {
  return CommitRuntimeError(Shared::with(K::CommitConflict,
      set_field(&Payload::branch_id, conflict.branch_id), set_field(&Payload::conflict, conflict)));
}
// The source is taken by value and moved into the block, and may be null. It shows up in
// debug_string only, so the reason must make sense to a caller without it.
CommitRuntimeError CommitRuntimeError::durability_uncertain(core::BranchId branch_id,
                                                            core::CommitVersion commit_version, std::string_view reason,
                                                            Source source) {
  return CommitRuntimeError(Shared::with(K::DurabilityUncertain,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::commit_version, commit_version),
      set_field(&Payload::reason, reason), set_field(&Payload::source, std::move(source))));
}
CommitRuntimeError CommitRuntimeError::durable_but_not_visible(core::BranchId branch_id,
                                                               core::CommitVersion commit_version,
                                                               std::string_view reason, Source source) {
  return CommitRuntimeError(Shared::with(K::DurableButNotVisible,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::commit_version, commit_version),
      set_field(&Payload::reason, reason), set_field(&Payload::source, std::move(source))));
}
// Wraps a commit error as the source of another one. Only the outer reason reaches to_string; the
// inner error stays reachable through source() and is printed by debug_string.
CommitRuntimeError CommitRuntimeError::durable_but_not_visible_with(core::BranchId branch_id,
                                                                    core::CommitVersion commit_version,
                                                                    std::string_view reason,
                                                                    CommitRuntimeError error) {
  return durable_but_not_visible(branch_id, commit_version, reason, core::make_error_source(std::move(error)));
}
// Takes no source, so a caller holding a cause has to express it in the reason; debug_string
// prints no source for this kind or for AppliedButNotVisible.
CommitRuntimeError CommitRuntimeError::unresolved_durable_commit(core::BranchId branch_id,
                                                                 core::CommitVersion commit_version,
                                                                 std::string_view reason) {
  return CommitRuntimeError(Shared::with(K::UnresolvedDurableCommit,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::commit_version, commit_version),
      set_field(&Payload::reason, reason)));
}
CommitRuntimeError CommitRuntimeError::applied_but_not_visible(core::BranchId branch_id,
                                                               core::CommitVersion commit_version,
                                                               std::string_view reason) {
  return CommitRuntimeError(Shared::with(K::AppliedButNotVisible,
      set_field(&Payload::branch_id, branch_id), set_field(&Payload::commit_version, commit_version),
      set_field(&Payload::reason, reason)));
}
CommitRuntimeError CommitRuntimeError::storage_owned_mutation_space(uint8_t space_id) {
  return CommitRuntimeError(Shared::with(K::StorageOwnedMutationSpace, set_field(&Payload::space_id, space_id)));
}
CommitRuntimeError CommitRuntimeError::branch_unavailable(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::BranchUnavailable, reason));
}
CommitRuntimeError CommitRuntimeError::durability_unavailable(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::DurabilityUnavailable, reason));
}
// Stores the version in commit_version, so commit_version() returns the last allocated version
// here; debug_string labels it last_allocated to keep the two meanings apart.
CommitRuntimeError CommitRuntimeError::version_allocator_overflow(core::CommitVersion last_allocated) {
  return CommitRuntimeError(Shared::with(K::VersionAllocatorOverflow,
      set_field(&Payload::commit_version, last_allocated)));
}
// The one fixed-phrase kind that also carries a source, which is why it has its own case in
// debug_string apart from the reason-only kinds.
CommitRuntimeError CommitRuntimeError::timestamp_unavailable(std::string_view reason, Source source) {
  return CommitRuntimeError(Shared::with_reason(K::TimestampUnavailable, reason, std::move(source)));
}
CommitRuntimeError CommitRuntimeError::invalid_timestamp_policy(std::string_view reason) {
  return CommitRuntimeError(Shared::with_reason(K::InvalidTimestampPolicy, reason));
}
// Always sets the layer, which the text methods depend on. The reason and the layer's display text
// form the whole message; the source is left to debug_string.
CommitRuntimeError CommitRuntimeError::lower_layer(CommitLowerLayer layer, std::string_view reason, Source source) {
  return CommitRuntimeError(Shared::with(K::LowerLayer,
      set_field(&Payload::layer, layer), set_field(&Payload::reason, reason),
      set_field(&Payload::source, std::move(source))));
}

// The accessors from here to source() read the block without checking the kind, expected_branch()
// excepted. The neutral values they return for other kinds are simply the defaults no factory
// overwrote.
std::string_view CommitRuntimeError::field() const { return payload().field; }
std::string_view CommitRuntimeError::reason() const { return payload().reason; }
core::BranchId CommitRuntimeError::branch_id() const { return payload().branch_id; }
// Needs the kind check because many kinds use branch_id: without it a BranchNotFound would report
// its missing branch as an expected one. actual_branch() needs none, since only branch_mismatch
// writes second_branch.
core::BranchId CommitRuntimeError::expected_branch() const {
  return kind() == K::BranchMismatch ? payload().branch_id : core::BranchId();
}
core::BranchId CommitRuntimeError::actual_branch() const { return payload().second_branch; }
uint64_t CommitRuntimeError::first_number() const { return payload().first; }
uint64_t CommitRuntimeError::second_number() const { return payload().second; }
uint8_t CommitRuntimeError::space_id() const { return payload().space_id; }
core::CommitVersion CommitRuntimeError::commit_version() const { return payload().commit_version; }
std::optional<CommitLowerLayer> CommitRuntimeError::layer() const { return payload().layer; }
// Null for every kind but CommitConflict. The pointer leads into the shared block, so do not keep
// it beyond the last copy of the error.
const commit::CommitConflict* CommitRuntimeError::conflict() const {
  return payload().conflict ? &*payload().conflict : nullptr;
}
// A reference into the block; copy the shared_ptr to keep the cause longer than the error.
const CommitRuntimeError::Source& CommitRuntimeError::source() const { return payload().source; }

namespace {

// What each kind is, stated once: its variant name and, for a kind whose
// message is a fixed phrase and its reason, that phrase.
struct CommitKindRow {
  K kind;
  std::string_view name;
  // Ends in ": " because to_string appends the reason directly. Empty means that the message needs
  // other fields and is built in to_string's switch.
  std::string_view reason_prefix;
};

// Rows stand in the order of the Kind enumerators; a new kind has to be inserted at the matching
// place in both.
constexpr CommitKindRow kCommitKinds[] = {
    {K::InvalidConfig, "InvalidConfig", ""},
    {K::InvalidCommitState, "InvalidCommitState", "commit state is invalid: "},
    {K::InvalidCommitPhase, "InvalidCommitPhase", "commit phase is invalid: "},
    {K::InvalidVisibilityFacts, "InvalidVisibilityFacts", "commit visibility facts are invalid: "},
    {K::InvalidBatch, "InvalidBatch", "commit batch is invalid: "},
    {K::InvalidMutation, "InvalidMutation", "commit mutation is invalid: "},
    {K::MutationTooLarge, "MutationTooLarge", ""},
    {K::MutationKeyTooLarge, "MutationKeyTooLarge", ""},
    {K::InvalidValidationFacts, "InvalidValidationFacts", "commit validation facts are invalid: "},
    {K::InvalidTimelineFact, "InvalidTimelineFact", "commit timeline fact is invalid: "},
    {K::TimelineConflict, "TimelineConflict", "commit timeline facts conflict: "},
    {K::DuplicateMutationKey, "DuplicateMutationKey", ""},
    {K::BranchMismatch, "BranchMismatch", ""},
    {K::BranchAlreadyExists, "BranchAlreadyExists", ""},
    {K::BranchNotFound, "BranchNotFound", ""},
    {K::BranchNotWritable, "BranchNotWritable", ""},
    {K::BranchGenerationMismatch, "BranchGenerationMismatch", ""},
    {K::BranchGenerationExhausted, "BranchGenerationExhausted", ""},
    {K::BranchGuardUnavailable, "BranchGuardUnavailable", ""},
    {K::CommitQuiesceUnavailable, "CommitQuiesceUnavailable", "commit quiesce is unavailable: "},
    {K::CommitConflict, "CommitConflict", ""},
    {K::DurabilityUncertain, "DurabilityUncertain", ""},
    {K::DurableButNotVisible, "DurableButNotVisible", ""},
    {K::UnresolvedDurableCommit, "UnresolvedDurableCommit", ""},
    {K::AppliedButNotVisible, "AppliedButNotVisible", ""},
    {K::StorageOwnedMutationSpace, "StorageOwnedMutationSpace", ""},
    {K::BranchUnavailable, "BranchUnavailable", "commit branch is unavailable: "},
    {K::DurabilityUnavailable, "DurabilityUnavailable", "commit durability is unavailable: "},
    {K::VersionAllocatorOverflow, "VersionAllocatorOverflow", ""},
    {K::TimestampUnavailable, "TimestampUnavailable", "commit timestamp is unavailable: "},
    {K::InvalidTimestampPolicy, "InvalidTimestampPolicy", "commit timestamp policy is invalid: "},
    {K::LowerLayer, "LowerLayer", ""},
};
// The expected row count comes from LowerLayer being the last enumerator: its value is 31, so 32
// rows are required. A kind added after LowerLayer must take its place in this expression, or the
// count would leave it out.
static_assert(core::rows_follow_kinds(kCommitKinds, static_cast<size_t>(K::LowerLayer) + 1));

// Returns a reference into the constant table, so the row and its views stay valid for the whole
// run.
const CommitKindRow& commit_kind_row(K kind) { return core::kind_row(kCommitKinds, kind); }

}  // namespace

std::string_view name(CommitRuntimeError::Kind kind) { return commit_kind_row(kind).name; }

// Two stages: kinds with a prefix are answered from the table, the others by a case in the switch.
// A new kind needs one or the other, or it ends up as the bare "commit error".
std::string CommitRuntimeError::to_string() const {
  const Payload& p = payload();
  const std::string_view prefix = commit_kind_row(kind()).reason_prefix;
  // For example invalid_batch("no rows") gives "commit batch is invalid: no rows". No source is
  // added, even when TimestampUnavailable carries one.
  if (!prefix.empty()) return core::cat_text({prefix, p.reason});
  const std::string reason(p.reason);
  // Lambdas, so that a branch or version is formatted only in the cases that print it.
  const auto branch = [&] { return core::to_string(p.branch_id); };
  const auto version = [&] { return core::to_string(p.commit_version); };
  switch (kind()) {
    case K::InvalidConfig:
      return "commit runtime configuration field " + std::string(p.field) + " is invalid: " + reason;
    case K::MutationTooLarge:
      return "commit mutation encodes to " + std::to_string(p.first) + " bytes, above the " +
             std::to_string(p.second) + "-byte row limit";
    case K::MutationKeyTooLarge:
      return "commit mutation key encodes to " + std::to_string(p.first) + " bytes, above the " +
             std::to_string(p.second) + "-byte key limit";
    case K::DuplicateMutationKey:
      // Shown in hex here, while debug_string prints the same id in decimal.
      return "commit mutation has a duplicate physical key in storage space 0x" + core::hex_u64(p.space_id, 2);
    case K::BranchMismatch:
      return "commit branch mismatch: expected " + branch() + ", actual " + core::to_string(p.second_branch);
    case K::BranchAlreadyExists: return "commit branch " + branch() + " already exists";
    case K::BranchNotFound: return "commit branch " + branch() + " was not found";
    case K::BranchNotWritable: return "commit branch " + branch() + " is not writable: " + reason;
    case K::BranchGenerationMismatch:
      return "commit branch " + branch() + " generation mismatch: expected " + std::to_string(p.first) +
             ", actual " + std::to_string(p.second);
    case K::BranchGenerationExhausted:
      return "commit branch " + branch() + " generation is exhausted at " + std::to_string(p.first);
    case K::BranchGuardUnavailable: return "commit branch " + branch() + " guard is unavailable: " + reason;
    // The braces are needed: the reference c is initialized inside the case, and later case labels
    // may not jump past that initialization.
    case K::CommitConflict: {
      const auto& c = *p.conflict;
      // Describes the key by its fingerprint and its length in bytes; the key bytes themselves are
      // not in the message.
      return "commit " + std::string(name(c.kind)) + " conflict for branch " + core::to_string(c.branch_id) +
             " storage space 0x" + core::hex_u64(c.storage_space_id, 2) + " key fingerprint 0x" + core::hex_u64(c.key_fingerprint, 16) +
             " user key bytes " + std::to_string(c.user_key_len) + ": expected " +
             observed_version_display(c.expected) + ", actual " + observed_version_display(c.actual);
    }
    case K::DurabilityUncertain:
      return "commit version " + version() + " for branch " + branch() + " has uncertain durability: " + reason;
    case K::DurableButNotVisible:
      return "commit version " + version() + " for branch " + branch() + " is durable but not visible: " + reason;
    case K::UnresolvedDurableCommit:
      return "commit version " + version() + " for branch " + branch() +
             " is unresolved and blocks mutating commits: " + reason;
    case K::AppliedButNotVisible:
      return "commit version " + version() + " for branch " + branch() + " was applied but not made visible: " +
             reason;
    case K::StorageOwnedMutationSpace:
      return "commit caller key targets storage-owned space 0x" + core::hex_u64(p.space_id, 2);
    case K::VersionAllocatorOverflow: return "commit version allocator overflowed after version " + version();
    case K::LowerLayer:
      // The dereference holds because lower_layer is the only factory making this kind and it
      // always sets the layer.
      return "commit lower layer " + std::string(display_text(*p.layer)) + " failed: " + reason;
    // Because of this default, a compiler's usual missing-case warning stays silent for a new kind
    // with an empty prefix. Add its case by hand.
    default: break;  // the kinds of a fixed phrase and a reason, answered above
  }
  return "commit error";
}

// Produces the variant name followed by labelled fields, e.g. "MutationTooLarge { row_len: 5000,
// max_row_len: 4096 }". Unlike to_string it includes the source, for the kinds that can carry one.
std::string CommitRuntimeError::debug_string() const {
  const Payload& p = payload();
  const std::string head(name(kind()));
  const auto fields = [&](const std::string& body) { return head + " { " + body + " }"; };
  // These fragments are built for every kind before the switch, which works because each field
  // they read has a usable default. The optional layer and conflict are not among them: they may
  // be dereferenced only in their own cases.
  const std::string reason = "reason: " + quoted(p.reason);
  const std::string branch = "branch_id: " + core::debug_string(p.branch_id);
  const std::string version = "commit_version: " + core::debug_string(p.commit_version);
  // Calls the source's own debug_string, so a wrapped commit error prints its own source in turn
  // and the whole chain appears nested.
  const std::string source =
      "source: " + (p.source ? "Some(" + p.source->debug_string() + ")" : std::string("None"));
  // Has a case for each kind and no default, so a compiler that warns about unhandled enumerators
  // can point out a new kind here.
  switch (kind()) {
    case K::InvalidConfig: return fields("field: " + quoted(p.field) + ", " + reason);
    case K::InvalidCommitState:
    case K::InvalidCommitPhase:
    case K::InvalidVisibilityFacts:
    case K::InvalidBatch:
    case K::InvalidMutation:
    case K::InvalidValidationFacts:
    case K::InvalidTimelineFact:
    case K::TimelineConflict:
    case K::CommitQuiesceUnavailable:
    case K::BranchUnavailable:
    case K::DurabilityUnavailable:
    case K::InvalidTimestampPolicy: return fields(reason);
    case K::MutationTooLarge:
      return fields("row_len: " + std::to_string(p.first) + ", max_row_len: " + std::to_string(p.second));
    case K::MutationKeyTooLarge:
      return fields("key_len: " + std::to_string(p.first) + ", max_key_len: " + std::to_string(p.second));
    case K::DuplicateMutationKey:
    case K::StorageOwnedMutationSpace: return fields("space_id: " + std::to_string(p.space_id));
    case K::BranchMismatch:
      return fields("expected: " + core::debug_string(p.branch_id) +
                    ", actual: " + core::debug_string(p.second_branch));
    case K::BranchAlreadyExists:
    case K::BranchNotFound: return fields(branch);
    case K::BranchNotWritable:
    case K::BranchGuardUnavailable: return fields(branch + ", " + reason);
    case K::BranchGenerationMismatch:
      return fields(branch + ", expected: " + std::to_string(p.first) + ", actual: " + std::to_string(p.second));
    case K::BranchGenerationExhausted: return fields(branch + ", generation: " + std::to_string(p.first));
    case K::CommitConflict: return fields("conflict: " + commit::debug_string(*p.conflict));
    case K::DurabilityUncertain:
    case K::DurableButNotVisible: return fields(branch + ", " + version + ", " + reason + ", " + source);
    case K::UnresolvedDurableCommit:
    case K::AppliedButNotVisible: return fields(branch + ", " + version + ", " + reason);
    case K::VersionAllocatorOverflow:
      // Does not use the prepared version fragment, whose commit_version label would suggest that
      // this version had failed.
      return fields("last_allocated: " + core::debug_string(p.commit_version));
    case K::TimestampUnavailable: return fields(reason + ", " + source);
    case K::LowerLayer:
      return fields("layer: " + std::string(name(*p.layer)) + ", " + reason + ", " + source);
  }
  // Each listed kind has returned by now; this gives the function a value on the path after the
  // switch.
  return head;
}

// Defined here because comparing the blocks needs Payload's own operator==, and that type is
// complete only in this file.
bool CommitRuntimeError::operator==(const CommitRuntimeError& other) const { return error_ == other.error_; }

// The error rides on the commit path's Result: a kind and one shared block.
static_assert(sizeof(CommitRuntimeError) <= 3 * sizeof(void*));

}  // namespace morvex::storage::commit
