/*
 * Answers, for each command kind, which output it yields and which error codes it may fail with.
 * Two constexpr tables hold the facts: kGroups has the code lists many commands share, and
 * kOutcomes has one row per kind with its output, a bit mask of groups and a list of its own
 * codes. Both are indexed by enumerator value, and static_asserts stop the build when a row is out
 * of place. The data-loss groups are also checked against the engine's registered codes. The
 * functions at the end only read these tables, so they need no set-up or locking.
 */
#include "executor/dispatch_outcomes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "engine/diagnostics/error_codes.h"
#include "engine/diagnostics/registered_error_codes.h"
#include "executor/error/error_codes.h"
#include "inference/error/error_codes.h"

namespace morvex::executor::executor {

namespace {

using command::CommandKind;
using output::OutputKind;

// The shared groups. A code stands in a group when every command of the
// group's sort can meet it the same way; a group never holds a code only
// some of its commands reach.
constexpr std::string_view kStoreCodes[] = {
    engine_codes::kFailedPreconditionRuntimeClosed, engine_codes::kUnavailableControlPlane,
    engine_codes::kUnavailablePersistence, engine_codes::kAccessDeniedPersistence,
    engine_codes::kNotFoundPersistenceObject, engine_codes::kFailedPreconditionPersistence,
    engine_codes::kResourceExhaustedPersistenceBudget, engine_codes::kCorruptionPersistenceRecovery,
    engine_codes::kInternalPersistence};
// Holds what naming a branch can lead to. The already-exists code is left out, because only
// commands that make a branch meet it; those list it themselves.
constexpr std::string_view kBranchCodes[] = {
    engine_codes::kInvalidArgumentBranchName, engine_codes::kInvalidArgumentBranchNameReserved,
    engine_codes::kNotFoundBranch};
// There is no not-found code here, so naming an unknown space is not a documented failure of this
// group.
constexpr std::string_view kSpaceCodes[] = {
    engine_codes::kInvalidArgumentProductSpace, engine_codes::kInvalidArgumentProductSpaceReserved};
// The first code comes from the executor and the second from the engine. Lists may mix catalogues
// freely, since they hold nothing but the code texts.
constexpr std::string_view kAsOfCodes[] = {
    executor_codes::kInvalidArgumentAsOfConflict, engine_codes::kHistoryUnavailablePersistenceHistory};
// Joined to a row by writes() or by an explicit commit bit. A command that starts to commit needs
// that bit, or these codes go undocumented for it.
constexpr std::string_view kCommitCodes[] = {
    engine_codes::kInvalidArgumentPersistence, engine_codes::kConflictPersistence,
    engine_codes::kConflictBranchGeneration, engine_codes::kAmbiguousCommitPersistence};
// A stored-row group is one area of the engine catalogue's data-loss codes:
// those whose subject begins with one of the area's prefixes. Where the page
// shows the area in the catalogue's order the group is the catalogue's slice;
// elsewhere the page keeps its own order, and the listing must hold exactly
// the slice, so a code added to the catalogue cannot be missing from the page.
constexpr std::string_view kDataLossPrefix = "data_loss.engine.";

// Decides whether a code is a data-loss code whose subject starts with one of the given prefixes.
// With "kv_", a code such as data_loss.engine.kv_row passes, because "kv_row" remains once the 17
// characters of the common prefix are cut off. The code is a by-value view, so the cut does not
// reach the caller.
constexpr bool in_area(std::string_view code, std::span<const std::string_view> subjects) {
  // This test must stay ahead of the cut: remove_prefix on a text shorter than the prefix is
  // undefined.
  if (!code.starts_with(kDataLossPrefix)) return false;
  code.remove_prefix(kDataLossPrefix.size());
  // Compares beginnings, not whole subjects. The underscore that ends each prefix keeps a subject
  // like "kvx" out of the "kv_" area.
  return std::ranges::any_of(subjects, [code](std::string_view subject) { return code.starts_with(subject); });
}

// Counts the registered codes of an area. It has to be usable at compile time, because its result
// becomes the length of an array.
constexpr size_t area_size(std::span<const std::string_view> subjects) {
  // count_if returns a signed count, while array sizes and size() are unsigned, hence the cast.
  return static_cast<size_t>(std::ranges::count_if(
      engine::diagnostics::kRegisteredErrorCodes,
      [subjects](const engine::diagnostics::RegisteredErrorCode& entry) { return in_area(entry.code, subjects); }));
}

// Copies an area's codes in catalogue order. N must equal area_size of the same subjects: a
// smaller N writes past the array and so fails to compile, and a larger one would leave empty
// codes at the end.
template <size_t N>
constexpr std::array<std::string_view, N> catalogue_slice(std::span<const std::string_view> subjects) {
  std::array<std::string_view, N> slice{};
  // The next free place; it advances for matching codes alone, so the slice has no gaps. If
  // entries 0 and 2 of a catalogue match, they land in places 0 and 1.
  size_t at = 0;
  for (const auto& entry : engine::diagnostics::kRegisteredErrorCodes)
    if (in_area(entry.code, subjects)) slice[at++] = entry.code;
  return slice;
}

// Tests set equality without sorting. Every listed code must be in the area, occur once and be
// registered, which makes the list a subset without repeats; an equal count then leaves no room
// for a missing code. The order of the list is not tested.
constexpr bool holds_exactly_the_area(std::span<const std::string_view> listed,
                                      std::span<const std::string_view> subjects) {
  for (std::string_view code : listed) {
    // The count guards against a repeat hiding an omission: for an area of four codes, a list of
    // A, B, C, C has the right length but lacks D.
    if (!in_area(code, subjects) || std::ranges::count(listed, code) != 1) return false;
    // A text can carry an area's prefix without being registered. Without this check such a code
    // could fill the place of a missing one and the counts would still agree.
    if (std::ranges::none_of(engine::diagnostics::kRegisteredErrorCodes,
                             [code](const auto& entry) { return entry.code == code; }))
      return false;
  }
  // Has meaning only after the loop. On its own, an equal size would accept any list of the right
  // length.
  return listed.size() == area_size(subjects);
}

// The one area with several prefixes: branch, control and space records are reported together as
// control_data.
constexpr std::string_view kControlSubjects[] = {"branch_", "control_", "space_"};
// Prefixes of different areas must not overlap. If one began with another, the same code would be
// counted in both areas and shown in two groups.
constexpr std::string_view kKvSubjects[] = {"kv_"};
constexpr std::string_view kJsonSubjects[] = {"json_"};
constexpr std::string_view kEventSubjects[] = {"event_"};
constexpr std::string_view kGraphSubjects[] = {"graph_"};
// The subjects are arrays even when they hold one prefix, because the helpers above take a span.
constexpr std::string_view kVectorSubjects[] = {"vector_"};

// The subjects appear twice because a function parameter is not a constant expression: the length
// has to be worked out from the named array before the call. A code added to the catalogue under
// these prefixes then joins the group by itself.
constexpr auto kControlDataCodes = catalogue_slice<area_size(kControlSubjects)>(kControlSubjects);
// Taken from the catalogue too, so this group has no hand-kept order and needs no assert of its
// own.
constexpr auto kKvDataCodes = catalogue_slice<area_size(kKvSubjects)>(kKvSubjects);
// Written out to fix the order shown to readers. Membership is still bound to the catalogue by the
// assert below, so a new json_ data-loss code must be added here by hand.
constexpr std::string_view kJsonDataCodes[] = {
    engine_codes::kDataLossJsonKey, engine_codes::kDataLossJsonDocument, engine_codes::kDataLossJsonIndex,
    engine_codes::kDataLossJsonIndexKey};
// Same rule as for JSON: reorder freely, but add or drop codes only together with the catalogue's
// event_ area.
constexpr std::string_view kEventDataCodes[] = {
    engine_codes::kDataLossEventKey, engine_codes::kDataLossEventIndexKey, engine_codes::kDataLossEventMetadata,
    engine_codes::kDataLossEventRecord};
// Runs from the graph itself through nodes, edges and bindings to the ontology and type indexes. A
// code put at the catalogue's end still needs a chosen place here.
constexpr std::string_view kGraphDataCodes[] = {
    engine_codes::kDataLossGraphKey, engine_codes::kDataLossGraphMetadata, engine_codes::kDataLossGraphNodeKey,
    engine_codes::kDataLossGraphNodeRecord, engine_codes::kDataLossGraphEdgeKey, engine_codes::kDataLossGraphEdgeRecord,
    engine_codes::kDataLossGraphReverseEdgeKey, engine_codes::kDataLossGraphBindingKey,
    engine_codes::kDataLossGraphBindingRecord, engine_codes::kDataLossGraphIndex,
    engine_codes::kDataLossGraphOntologyRecord, engine_codes::kDataLossGraphTypeIndexKey,
    engine_codes::kDataLossGraphTypeIndexRecord};
// Covers collections, vector rows and index artifacts. Constants that differ by one letter,
// Artifact and Artifacts, are separate entries, and dropping either breaks the count.
constexpr std::string_view kVectorDataCodes[] = {
    engine_codes::kDataLossVectorCollectionKey, engine_codes::kDataLossVectorCollection,
    engine_codes::kDataLossVectorKey, engine_codes::kDataLossVectorRecord, engine_codes::kDataLossVectorArtifact,
    engine_codes::kDataLossVectorArtifacts, engine_codes::kDataLossVectorIndexManifest,
    engine_codes::kDataLossVectorIndexManifestKey};
// Fails the build when a json_ data-loss code is registered but not listed, listed twice, or
// listed without being registered.
static_assert(holds_exactly_the_area(kJsonDataCodes, kJsonSubjects), "json_data must hold the catalogue's json area");
static_assert(holds_exactly_the_area(kEventDataCodes, kEventSubjects),
              "event_data must hold the catalogue's event area");
// The longest of the hand-ordered lists, and so the one where an omission would be hardest to see
// by eye.
static_assert(holds_exactly_the_area(kGraphDataCodes, kGraphSubjects),
              "graph_data must hold the catalogue's graph area");
static_assert(holds_exactly_the_area(kVectorDataCodes, kVectorSubjects),
              "vector_data must hold the catalogue's vector area");

// Every data-loss code of the catalogue reads as stored rows of some area.
constexpr bool every_data_loss_code_has_an_area() {
  // A new area needs its prefixes added here as well as a group of its own; defining the subjects
  // array alone does not count it as covered.
  const std::span<const std::string_view> areas[] = {kControlSubjects, kKvSubjects,    kJsonSubjects,
                                                     kEventSubjects,   kGraphSubjects, kVectorSubjects};
  for (const auto& entry : engine::diagnostics::kRegisteredErrorCodes) {
    // Codes of other classes, such as not-found or conflict, have no stored-row area and are
    // passed over.
    if (!entry.code.starts_with(kDataLossPrefix)) continue;
    // One uncovered code is enough to fail. A code that matched two areas would pass, since this
    // looks for none, not for exactly one.
    if (std::ranges::none_of(areas, [&](auto subjects) { return in_area(entry.code, subjects); })) return false;
  }
  return true;
}
// Closes the gap the per-area checks leave open: they look at known prefixes, so a code with a new
// prefix would slip past all of them.
static_assert(every_data_loss_code_has_an_area(), "a data-loss code of the catalogue belongs to no stored-row group");

// Used by the inference commands and also by vector_upsert, vector_update_embedding and
// vector_query, whose embedding may have to come from a model.
constexpr std::string_view kInferenceCodes[] = {
    inference_codes::kInvalidRequest, inference_codes::kUnknownModel, inference_codes::kMissingModel,
    inference_codes::kUnsupportedProvider, inference_codes::kUnsupportedOperation,
    inference_codes::kUnsupportedParameter, inference_codes::kMissingApiKey, inference_codes::kProviderAuthFailed,
    inference_codes::kProviderRateLimited, inference_codes::kProviderQuotaExhausted,
    inference_codes::kProviderModelNotFound, inference_codes::kProviderTimeout, inference_codes::kProviderUnavailable,
    inference_codes::kProviderMalformedResponse, inference_codes::kDownloadDisabled, inference_codes::kDownloadFailed,
    inference_codes::kDownloadVerificationFailed, inference_codes::kModelLoadFailed,
    inference_codes::kLocalRuntimeFailed, inference_codes::kRegistryCorrupt, inference_codes::kIoFailure};

// The group field repeats the row's position so that the order can be verified. The codes are a
// span, which owns nothing: it must point at an array with static lifetime, as the constexpr lists
// above have.
struct GroupRow {
  ErrorGroup group;
  std::string_view name;
  std::string_view purpose;
  std::span<const std::string_view> codes;
};

// Must follow the order of ErrorGroup, because lookups index it by the enumerator's value and
// bit() uses the same value as a shift. The order is also the one in which command_error_groups
// returns its answer. A new group needs a row here at its enumerator's position.
constexpr std::array<GroupRow, kErrorGroupCount> kGroups{{
    {ErrorGroup::store, "store", "Every command that reaches the open database: closed, unhealthy or failing storage.",
     kStoreCodes},
    {ErrorGroup::branch, "branch", "Commands that name a branch: the name is invalid or no such branch exists.",
     kBranchCodes},
    {ErrorGroup::space, "space", "Commands that name a space: the name is invalid.", kSpaceCodes},
    {ErrorGroup::as_of, "as_of",
     "Reads as of an earlier version or instant: both given, or the history is no longer retained.", kAsOfCodes},
    {ErrorGroup::commit, "commit",
     "Commands that commit: over a commit's bounds (4,096 row mutations, rows of 16,777,216 bytes), a conflicting "
     "commit, or an outcome that could not be proven.",
     kCommitCodes},
    {ErrorGroup::control_data, "control_data", "Branch and space records that fail validation when read.",
     kControlDataCodes},
    {ErrorGroup::kv_data, "kv_data", "Stored KV rows that fail validation when read.", kKvDataCodes},
    {ErrorGroup::json_data, "json_data", "Stored JSON documents and index rows that fail validation when read.",
     kJsonDataCodes},
    {ErrorGroup::event_data, "event_data", "Stored event rows that fail validation when read.", kEventDataCodes},
    {ErrorGroup::graph_data, "graph_data", "Stored graph rows that fail validation when read.", kGraphDataCodes},
    {ErrorGroup::vector_data, "vector_data", "Stored vector rows and index artifacts that fail validation when read.",
     kVectorDataCodes},
    {ErrorGroup::inference, "inference",
     "Commands that ask a model: the catalogue, the provider or the local runtime refused or failed.",
     kInferenceCodes},
}};

// A list made of shorter ones, in their order: commands that meet the same
// run of codes name that run once, and the page shows the codes as joined.
template <size_t N>
struct JoinedCodes {
  // A function cannot return a plain array, so the array is wrapped in a struct. Users write
  // `.list` to turn a joined list into a span or to join it again.
  std::string_view list[N];
};
// Each part's length is deduced from an array reference, which works for named lists and for
// braced ones alike. The result's length is their sum: kVectorKeyCodes is 2 + 1 = 3 codes. Repeats
// are not removed, so parts that share a code would show it twice.
template <size_t... N>
constexpr JoinedCodes<(N + ...)> joined(const std::string_view (&... parts)[N]) {
  JoinedCodes<(N + ...)> codes{};
  // The offset of the next part. The fold below runs left to right, copying a part before moving
  // the offset: for parts of 2 and 1 codes, the first goes to places 0 and 1, the offset becomes
  // 2, and the second goes to place 2.
  size_t at = 0;
  ((std::copy(std::begin(parts), std::end(parts), codes.list + at), at += N), ...);
  return codes;
}

// The codes particular to each command, by tag; commands that meet the same
// ones share a list.
constexpr std::string_view kHubCloneCodes[] = {
    executor_codes::kInvalidArgumentHubUrl, executor_codes::kInvalidArgumentHubDataset,
    executor_codes::kInvalidArgumentHubBranch, executor_codes::kFailedPreconditionHubClone,
    executor_codes::kUnavailableHubTransport};
// Shared by hub_info and hub_list_datasets, which take no dataset name and so lack the dataset
// codes.
constexpr std::string_view kHubCatalogueCodes[] = {
    executor_codes::kInvalidArgumentHubUrl, executor_codes::kInvalidArgumentHubFilter,
    executor_codes::kNotFoundHubResource, executor_codes::kUnavailableHubTransport};
// Shared by hub_get_dataset and hub_list_refs. A miss is reported for the dataset here, not for a
// general resource as in the list above.
constexpr std::string_view kHubDatasetCodes[] = {
    executor_codes::kInvalidArgumentHubUrl, executor_codes::kInvalidArgumentHubDataset,
    executor_codes::kInvalidArgumentHubFilter, executor_codes::kNotFoundHubDataset,
    executor_codes::kUnavailableHubTransport};
// Differs from the catalogue list in one place: a `since` error stands where the filter error was.
// Hub rows have no group bits, so their lists must be complete in themselves.
constexpr std::string_view kHubListYankedCodes[] = {
    executor_codes::kInvalidArgumentHubUrl, executor_codes::kInvalidArgumentHubSince,
    executor_codes::kNotFoundHubResource, executor_codes::kUnavailableHubTransport};
constexpr std::string_view kConfigureGetKeyCodes[] = {engine_codes::kInvalidArgumentConfigKey};
// The general space name errors come from the space group in the row, so this holds just what
// creation adds.
constexpr std::string_view kSpaceCreateCodes[] = {engine_codes::kInvalidArgumentSpaceCatalog};
// These are refusals of the deletion itself. An invalid name or a failing commit reaches the
// command through its groups.
constexpr std::string_view kSpaceDeleteCodes[] = {
    engine_codes::kInvalidArgumentSpaceDeleteDefault, engine_codes::kInvalidArgumentSpaceDeleteTooLarge,
    engine_codes::kFailedPreconditionSpaceNotEmpty};
constexpr std::string_view kBranchCreateCodes[] = {engine_codes::kAlreadyExistsBranch};
// Serves all three forks. The two that start from an earlier point get the as_of group in their
// rows on top of this.
constexpr std::string_view kBranchForkCodes[] = {
    engine_codes::kAlreadyExistsBranch, engine_codes::kInvalidArgumentBranchPoint};
constexpr std::string_view kBranchDeleteCodes[] = {
    engine_codes::kInvalidArgumentBranchDelete, engine_codes::kFailedPreconditionBranchHasChildren};
// Merging can meet a promotion conflict, which the preview's list below lacks; the preview's row
// has no commit group either.
constexpr std::string_view kBranchMergeCodes[] = {
    engine_codes::kConflictPromotion, engine_codes::kInvalidArgumentBranchPoint};
constexpr std::string_view kBranchPreviewCodes[] = {engine_codes::kInvalidArgumentBranchPoint};
// Used by every kv command except the two batch writes, so a code added here shows up for reads
// and writes alike.
constexpr std::string_view kKvKeyCodes[] = {engine_codes::kInvalidArgumentKvKey};
// The engine and the executor each have a duplicate-key code of the same constant name. Both are
// listed because they are entries of different catalogues.
constexpr std::string_view kKvBatchWriteCodes[] = {
    engine_codes::kInvalidArgumentKvKey, engine_codes::kInvalidArgumentKvBatch,
    engine_codes::kInvalidArgumentKvBatchDuplicateKey, executor_codes::kInvalidArgumentKvBatchDuplicateKey};

constexpr std::string_view kJsonDocumentIdCodes[] = {engine_codes::kInvalidArgumentJsonDocumentId};
// For reads that address a path inside a document. Commands that name just a document use the
// shorter list above.
constexpr std::string_view kJsonReadCodes[] = {
    engine_codes::kInvalidArgumentJsonDocumentId, engine_codes::kInvalidArgumentJsonPath,
    engine_codes::kInvalidArgumentJsonPathTooLong};
// Three read codes plus two for a path that cannot be followed, five in all. Set and both batch
// writes build on this list, so a code added here reaches four commands.
constexpr auto kJsonDeleteCodes = joined(
    kJsonReadCodes, {engine_codes::kInvalidArgumentJsonPathType, engine_codes::kInvalidArgumentJsonPathNotFound});
constexpr std::string_view kJsonBatchCodes[] = {
    engine_codes::kInvalidArgumentJsonBatch, engine_codes::kInvalidArgumentJsonBatchDuplicateDocument};
// Limits and validity of a document's content. Lists of deletes leave it out, as they bring no new
// value.
constexpr std::string_view kJsonDocumentBoundCodes[] = {
    engine_codes::kInvalidArgumentJsonDocumentTooDeep, engine_codes::kInvalidArgumentJsonDocumentTooLarge,
    engine_codes::kInvalidArgumentJsonArrayTooLarge, engine_codes::kInvalidArgumentJsonValue};
// 5 + 4 = 9 codes: those of deleting a path, then those of the new content.
constexpr auto kJsonSetCodes = joined(kJsonDeleteCodes.list, kJsonDocumentBoundCodes);
// 5 + 2 + 4 + 1 = 12 codes. The last is the executor's own duplicate check, next to the engine's
// duplicate document code in kJsonBatchCodes.
constexpr auto kJsonBatchSetCodes = joined(kJsonDeleteCodes.list, kJsonBatchCodes, kJsonDocumentBoundCodes,
                                           {executor_codes::kInvalidArgumentJsonBatchDuplicateKey});
constexpr auto kJsonBatchDeleteCodes =
    joined(kJsonDeleteCodes.list, kJsonBatchCodes, {executor_codes::kInvalidArgumentJsonBatchDuplicateKey});
// Spelled out, not joined from kJsonReadCodes, because that list also holds the document id error,
// and an index is not tied to one document.
constexpr std::string_view kJsonCreateIndexCodes[] = {
    engine_codes::kInvalidArgumentJsonIndex, engine_codes::kInvalidArgumentJsonIndexName,
    engine_codes::kInvalidArgumentJsonIndexNameReserved, engine_codes::kInvalidArgumentJsonPath,
    engine_codes::kInvalidArgumentJsonPathTooLong, engine_codes::kAlreadyExistsJsonIndex};
constexpr std::string_view kJsonDropIndexCodes[] = {engine_codes::kInvalidArgumentJsonIndexName};

// Not built on kVectorCollectionCodes: that list includes the missing-collection code, while
// creation meets the opposite case, a collection that already exists.
constexpr std::string_view kVectorCreateCollectionCodes[] = {
    engine_codes::kInvalidArgumentVectorCollection, engine_codes::kInvalidArgumentVectorCollectionReserved,
    engine_codes::kInvalidArgumentVectorDimension, engine_codes::kInvalidArgumentEmbeddingModel,
    engine_codes::kAlreadyExistsVectorCollection};
// The base for commands on an existing collection. Nearly all vector lists below start from it, so
// its two codes come first in them.
constexpr std::string_view kVectorCollectionCodes[] = {
    engine_codes::kInvalidArgumentVectorCollection, engine_codes::kNotFoundVectorCollection};
// 2 + 1 = 3 codes. Also given to vector_scan and vector_list_keys, although they do not address
// one key.
constexpr auto kVectorKeyCodes = joined(kVectorCollectionCodes, {engine_codes::kInvalidArgumentVectorKey});
constexpr std::string_view kVectorEmbeddingCodes[] = {
    engine_codes::kInvalidArgumentVectorDimension, engine_codes::kInvalidArgumentVectorEmbedding};
// Concerns metadata sent along with a vector or as a patch; the patch's own code is added where it
// applies.
constexpr std::string_view kVectorMetadataCodes[] = {
    engine_codes::kInvalidArgumentVectorMetadata, engine_codes::kInvalidArgumentVectorMetadataTooLarge,
    engine_codes::kInvalidArgumentVectorMetadataField};
// An embedding given as input text goes through the collection's model.
constexpr std::string_view kVectorInputCodes[] = {
    executor_codes::kInvalidArgumentVectorInput, engine_codes::kFailedPreconditionEmbeddingModelMissing,
    engine_codes::kFailedPreconditionEmbeddingModelMismatch};
// Adds the refusal for a collection that still has content. vector_delete_all empties a collection
// and keeps to the base list.
constexpr auto kVectorDeleteCollectionCodes =
    joined(kVectorCollectionCodes, {engine_codes::kFailedPreconditionVectorCollectionNotEmpty});
// The mismatch code is named here singly, since the other codes of kVectorInputCodes concern
// embedding an input.
constexpr auto kVectorSetEmbeddingModelCodes =
    joined(kVectorCollectionCodes, {engine_codes::kInvalidArgumentEmbeddingModel,
                                    engine_codes::kFailedPreconditionEmbeddingModelMismatch});
// 3 + 2 + 3 + 3 = 11 codes. Lists with kVectorInputCodes belong to commands whose rows also set
// the inference bit; change the two together.
constexpr auto kVectorUpsertCodes =
    joined(kVectorKeyCodes.list, kVectorEmbeddingCodes, kVectorMetadataCodes, kVectorInputCodes);
// No embedding codes, because the vector itself stays as it is: 3 + 3 + 1 = 7.
constexpr auto kVectorUpdateMetadataCodes =
    joined(kVectorKeyCodes.list, kVectorMetadataCodes, {engine_codes::kInvalidArgumentVectorMetadataPatch});
// The counterpart of the list above: embedding and input codes, 3 + 2 + 3 = 8, and none for
// metadata.
constexpr auto kVectorUpdateEmbeddingCodes = joined(kVectorKeyCodes.list, kVectorEmbeddingCodes, kVectorInputCodes);
constexpr auto kVectorDeleteByFilterCodes =
    joined(kVectorCollectionCodes, {engine_codes::kInvalidArgumentVectorFilter});
// 2 + 2 + 1 + 3 = 8 codes. The filter error stands between the embedding and input codes because
// the page shows them as joined.
constexpr auto kVectorQueryCodes = joined(kVectorCollectionCodes, kVectorEmbeddingCodes,
                                          {engine_codes::kInvalidArgumentVectorFilter}, kVectorInputCodes);
// Has the artifact and manifest codes but no input codes, in line with its row, which lacks the
// inference bit.
constexpr auto kVectorIndexQueryCodes =
    joined(kVectorCollectionCodes, kVectorEmbeddingCodes,
           {engine_codes::kInvalidArgumentVectorFilter, engine_codes::kUnavailableVectorArtifacts,
            engine_codes::kFailedPreconditionVectorArtifact, engine_codes::kFailedPreconditionVectorIndexManifest});
// 3 + 2 + 3 + 3 = 11 codes. The dimension error appears from both the engine and the executor.
// Input codes are absent, as this command takes components and not text.
constexpr auto kVectorBatchUpsertCodes =
    joined(kVectorKeyCodes.list, kVectorEmbeddingCodes, kVectorMetadataCodes,
           {engine_codes::kInvalidArgumentVectorBatch, executor_codes::kInvalidArgumentVectorBatchDuplicateKey,
            executor_codes::kInvalidArgumentVectorDimension});
// The batch codes of the upsert without its embedding, metadata and dimension errors, five in all.
constexpr auto kVectorBatchDeleteCodes =
    joined(kVectorKeyCodes.list,
           {engine_codes::kInvalidArgumentVectorBatch, executor_codes::kInvalidArgumentVectorBatchDuplicateKey});

constexpr std::string_view kEventAppendCodes[] = {
    engine_codes::kInvalidArgumentEventType, engine_codes::kInvalidArgumentEventPayload,
    engine_codes::kInvalidArgumentEventPayloadTooLarge};
// The three codes of a single append and one for the batch as a whole.
constexpr auto kEventBatchAppendCodes = joined(kEventAppendCodes, {engine_codes::kInvalidArgumentEventBatch});
// For reads that can be narrowed to an event type. event_get, event_exists and event_count have
// empty lists in their rows.
constexpr std::string_view kEventTypeCodes[] = {engine_codes::kInvalidArgumentEventType};

constexpr std::string_view kGraphCreateCodes[] = {
    engine_codes::kInvalidArgumentGraphName, engine_codes::kInvalidArgumentGraphNameReserved,
    engine_codes::kAlreadyExistsGraph};
// Graph name errors are possible although no single graph is addressed; the not-found code is
// therefore missing.
constexpr std::string_view kGraphListCodes[] = {
    engine_codes::kInvalidArgumentGraphCursor, engine_codes::kInvalidArgumentGraphName,
    engine_codes::kInvalidArgumentGraphNameReserved};
// The base of most graph lists. The reserved-name code is not in it, as that one is listed for
// creating and listing graphs.
constexpr std::string_view kGraphNameCodes[] = {
    engine_codes::kInvalidArgumentGraphName, engine_codes::kNotFoundGraph};
constexpr auto kGraphDeleteCodes = joined(kGraphNameCodes, {engine_codes::kFailedPreconditionGraphNotEmpty});
constexpr auto kGraphNodeCodes = joined(kGraphNameCodes, {engine_codes::kInvalidArgumentGraphNodeId});
// The cursor error precedes the node id error, so this is not kGraphNodeCodes with an addition;
// joining it that way would change the order on the page.
constexpr auto kGraphListNodesCodes =
    joined(kGraphNameCodes, {engine_codes::kInvalidArgumentGraphCursor, engine_codes::kInvalidArgumentGraphNodeId});
constexpr std::string_view kGraphEdgeTypeCodes[] = {
    engine_codes::kInvalidArgumentGraphEdgeType, engine_codes::kInvalidArgumentGraphEdgeTypeReserved};
constexpr std::string_view kGraphPropertyCodes[] = {
    engine_codes::kInvalidArgumentGraphProperties, engine_codes::kInvalidArgumentGraphPropertiesTooLarge,
    engine_codes::kInvalidArgumentGraphPropertyName};
// Used on its own by graph_apply_delete_policy, and as a part by the commands that write or look
// up bindings.
constexpr std::string_view kGraphBindingCodes[] = {
    engine_codes::kInvalidArgumentGraphBinding, engine_codes::kUnsupportedGraphBindingCrossBranch};
// What an ontology asks of a node's type and properties.
constexpr std::string_view kGraphNodeTypeRuleCodes[] = {
    engine_codes::kFailedPreconditionGraphOntologyNodeType,
    engine_codes::kFailedPreconditionGraphOntologyRequiredProperty,
    engine_codes::kInvalidArgumentGraphTypeNameReserved};
// 3 + 3 + 2 + 1 + 3 = 12 codes. The type name error is passed as a braced list of one, because the
// rules after it are shared with bulk insert, which lacks that error.
constexpr auto kGraphAddNodeCodes =
    joined(kGraphNodeCodes.list, kGraphPropertyCodes, kGraphBindingCodes,
           {engine_codes::kInvalidArgumentGraphTypeName}, kGraphNodeTypeRuleCodes);
// The full list of reading or removing an edge, and the start of the longer lists for adding and
// walking edges.
constexpr auto kGraphEdgeCodes = joined(kGraphNodeCodes.list, kGraphEdgeTypeCodes);
// 5 + 5 + 3 = 13 codes. The missing-node code is here because an edge has to attach to nodes that
// exist.
constexpr auto kGraphAddEdgeCodes =
    joined(kGraphEdgeCodes.list,
           {engine_codes::kInvalidArgumentGraphEdgeWeight, engine_codes::kInvalidArgumentGraphEdgeEndpoint,
            engine_codes::kNotFoundGraphNode, engine_codes::kFailedPreconditionGraphOntologyEdgeType,
            engine_codes::kFailedPreconditionGraphOntologyEndpointType},
           kGraphPropertyCodes);
// Paged, hence the cursor error; otherwise the same as addressing an edge.
constexpr auto kGraphNeighborsCodes = joined(kGraphEdgeCodes.list, {engine_codes::kInvalidArgumentGraphCursor});
constexpr auto kGraphBindingsForEntityCodes = joined(kGraphBindingCodes, {engine_codes::kInvalidArgumentGraphCursor});
// Takes in both edge and node writes, 13 + 2 + 1 + 3 = 19 codes. It starts from the edge list, not
// from kGraphAddNodeCodes, because the two share their name, node id and property codes, which
// would then appear twice.
constexpr auto kGraphBatchWriteCodes = joined(kGraphAddEdgeCodes.list, kGraphBindingCodes,
                                              {engine_codes::kInvalidArgumentGraphTypeName}, kGraphNodeTypeRuleCodes);
// The batch write's list without the binding and type name codes: 13 + 3 = 16.
constexpr auto kGraphBulkInsertCodes = joined(kGraphAddEdgeCodes.list, kGraphNodeTypeRuleCodes);
// Shared by both type deletions and the start of both type definitions. Each of them can meet an
// ontology that is already frozen.
constexpr auto kGraphDeleteTypeCodes =
    joined(kGraphNameCodes,
           {engine_codes::kInvalidArgumentGraphTypeName, engine_codes::kInvalidArgumentGraphTypeNameReserved,
            engine_codes::kFailedPreconditionGraphOntologyFrozen});
constexpr auto kGraphDefineObjectTypeCodes =
    joined(kGraphDeleteTypeCodes.list,
           {engine_codes::kInvalidArgumentGraphPropertyName, engine_codes::kInvalidArgumentGraphTypeHint});
// One code more than defining an object type, eight against seven: a link type also refers to node
// types.
constexpr auto kGraphDefineLinkTypeCodes =
    joined(kGraphDeleteTypeCodes.list,
           {engine_codes::kInvalidArgumentGraphPropertyName, engine_codes::kFailedPreconditionGraphOntologyNodeType,
            engine_codes::kInvalidArgumentGraphTypeHint});
// Two constants that look alike but are distinct: one ends in Freeze, the other in Frozen.
constexpr auto kGraphFreezeOntologyCodes =
    joined(kGraphNameCodes, {engine_codes::kFailedPreconditionGraphOntologyFreeze,
                             engine_codes::kFailedPreconditionGraphOntologyFrozen});
constexpr auto kGraphNodesByTypeCodes =
    joined(kGraphNameCodes, {engine_codes::kInvalidArgumentGraphTypeName, engine_codes::kInvalidArgumentGraphCursor,
                             engine_codes::kInvalidArgumentGraphNodeId});
// The whole list for wcc, lcc and cdlp, and the base of the other analytics, so the budget error
// is known for all six.
constexpr auto kGraphAnalyticsCodes =
    joined(kGraphNameCodes, {engine_codes::kResourceExhaustedGraphAnalyticsBudget});
// 3 + 1 + 2 + 1 = 7 codes; a start node and an edge type filter bring the additions.
constexpr auto kGraphBfsCodes = joined(kGraphAnalyticsCodes.list, {engine_codes::kInvalidArgumentGraphNodeId},
                                       kGraphEdgeTypeCodes, {engine_codes::kNotFoundGraphNode});
// Builds on the bfs list, so a change to that list also changes this command. Its own addition is
// the negative weight refusal.
constexpr auto kGraphSsspCodes = joined(kGraphBfsCodes.list, {engine_codes::kFailedPreconditionGraphNegativeWeight});
// Starts from the analytics base and not from bfs, because it has options and a personalization in
// place of a start node.
constexpr auto kGraphPagerankCodes =
    joined(kGraphAnalyticsCodes.list,
           {engine_codes::kInvalidArgumentGraphPagerankOptions, engine_codes::kInvalidArgumentGraphPersonalization});
// One list covers every kind of target an import can have, so it holds key and value errors of all
// five models. The row therefore sets no data group, and these codes have to be named singly.
constexpr std::string_view kArrowImportCodes[] = {
    executor_codes::kInvalidArgumentArrowFormat, executor_codes::kInvalidArgumentArrowInputMissing,
    executor_codes::kInvalidArgumentArrowKeyColumn, executor_codes::kInvalidArgumentArrowValueColumn,
    executor_codes::kInvalidArgumentArrowJsonKey, executor_codes::kInvalidArgumentArrowVectorKey,
    executor_codes::kInvalidArgumentArrowVectorDimension, executor_codes::kInvalidArgumentArrowEmbeddingType,
    executor_codes::kInvalidArgumentArrowCollection, executor_codes::kInvalidArgumentArrowEvent,
    executor_codes::kInvalidArgumentArrowGraph, executor_codes::kInvalidArgumentArrowBase64,
    executor_codes::kInvalidArgumentArrowEncoding, executor_codes::kInvalidArgumentArrowNonFiniteFloat,
    executor_codes::kUnavailableArrowIo, executor_codes::kInternalArrow, engine_codes::kNotFoundVectorCollection,
    engine_codes::kNotFoundGraph, engine_codes::kInvalidArgumentKvKey, engine_codes::kInvalidArgumentJsonDocumentId,
    engine_codes::kInvalidArgumentVectorKey, engine_codes::kInvalidArgumentVectorDimension,
    engine_codes::kInvalidArgumentEventType, engine_codes::kInvalidArgumentEventPayload,
    engine_codes::kInvalidArgumentGraphNodeId, engine_codes::kInvalidArgumentGraphEdgeType,
    executor_codes::kInvalidArgumentKvBatchDuplicateKey, executor_codes::kInvalidArgumentJsonBatchDuplicateKey,
    executor_codes::kInvalidArgumentVectorBatchDuplicateKey};
// Shorter than the import list because stored rows are not validated as new input; the empty
// export code has no counterpart there.
constexpr std::string_view kArrowExportCodes[] = {
    executor_codes::kInvalidArgumentArrowFormat, executor_codes::kInvalidArgumentArrowInputMissing,
    executor_codes::kInvalidArgumentArrowEmptyExport, executor_codes::kInvalidArgumentArrowCollection,
    executor_codes::kInvalidArgumentArrowGraph, executor_codes::kInvalidArgumentArrowNonFiniteFloat,
    executor_codes::kUnavailableArrowIo, executor_codes::kInternalArrow, engine_codes::kNotFoundVectorCollection,
    engine_codes::kNotFoundGraph};

using G = ErrorGroup;
using K = CommandKind;
using O = OutputKind;

// Turns a group into its mask bit: store is 1 << 0 = 1, commit is 1 << 4 = 16, inference is 1 <<
// 11 = 2048. Twelve groups fit in the 16 bits. A group with value 16 or more would be cut to 0 by
// the cast without an error, so the mask type has to widen first.
constexpr uint16_t bit(ErrorGroup group) { return static_cast<uint16_t>(1U << static_cast<unsigned>(group)); }

// What most rows are made of: a command that names a branch reads its
// catalogue records, and one that names a space reads (now or as of an
// earlier point) or commits one model's rows.
constexpr uint16_t kBranchScoped = bit(G::store) | bit(G::branch) | bit(G::control_data);
// 1 + 2 + 4 = 7. Unlike the branch mask it leaves out control_data, which the rows for space
// commands add through kBranchScoped.
constexpr uint16_t kSpaceScoped = bit(G::store) | bit(G::branch) | bit(G::space);
// The five model groups together, 64 + 128 + 256 + 512 + 1024 = 1984, for commands that cross
// models, such as describe, branch_diff and branch_merge. A sixth model would have to be added
// here.
constexpr uint16_t kModelData =
    bit(G::kv_data) | bit(G::json_data) | bit(G::event_data) | bit(G::graph_data) | bit(G::vector_data);
// The base of the three helpers: for kv_data, 7 + 64 = 71.
constexpr uint16_t reads(ErrorGroup data) { return kSpaceScoped | bit(data); }
// For reads that accept an earlier version or instant: for kv_data, 71 + 8 = 79. A command that
// gains such an option changes from reads to this.
constexpr uint16_t reads_as_of(ErrorGroup data) { return reads(data) | bit(G::as_of); }
// Includes the data group because a write may also meet stored rows that fail validation: for
// kv_data, 71 + 16 = 87.
constexpr uint16_t writes(ErrorGroup data) { return reads(data) | bit(G::commit); }

// The kind repeats the row's position for the order check. The groups field is a mask made with
// bit(), and codes points at a static list without owning it.
struct OutcomeRow {
  CommandKind kind;
  OutputKind answers;
  uint16_t groups;
  std::span<const std::string_view> codes;
};

// Rows must stand in the order of CommandKind, since row() finds them by position. Read a row as
// kind, output, shared groups, own codes: kv_get has mask 79, so it meets store, branch, space,
// as_of and kv_data errors, plus its key error. A mask of 0 means no shared codes, and {} means no
// own codes; ipc_status and ipc_stop have neither. When a handler starts to fail in a new way, its
// row is the place to record that.
constexpr std::array<OutcomeRow, command::kCommandKindCount> kOutcomes{{
    {K::ping, O::pong, bit(G::store), {}},
    {K::info, O::database_info, kBranchScoped, {}},
    {K::health, O::health, kBranchScoped, {}},
    {K::metrics, O::metrics, kBranchScoped, {}},
    {K::describe, O::described, kBranchScoped | kModelData | bit(G::space), {}},
    {K::config_get, O::config, bit(G::store), {}},
    {K::ipc_status, O::ipc_status, 0, {}},
    {K::ipc_stop, O::ipc_stop, 0, {}},
    {K::remote_get, O::remote_origin_result, bit(G::store), {}},
    {K::hub_clone, O::hub_clone_result, 0, kHubCloneCodes},
    {K::hub_info, O::hub_info, 0, kHubCatalogueCodes},
    {K::hub_list_datasets, O::hub_datasets, 0, kHubCatalogueCodes},
    {K::hub_get_dataset, O::hub_dataset, 0, kHubDatasetCodes},
    {K::hub_list_refs, O::hub_refs, 0, kHubDatasetCodes},
    {K::hub_list_yanked, O::hub_yanked, 0, kHubListYankedCodes},
    {K::configure_get_key, O::config_value, bit(G::store), kConfigureGetKeyCodes},
    {K::space_list, O::space_list, kBranchScoped, {}},
    {K::space_create, O::space_create_result, kBranchScoped | bit(G::space) | bit(G::commit), kSpaceCreateCodes},
    {K::space_exists, O::boolean, kBranchScoped | bit(G::space), {}},
    {K::space_delete, O::space_delete_result, kBranchScoped | bit(G::space) | bit(G::commit), kSpaceDeleteCodes},
    {K::branch_list, O::branches, kBranchScoped, {}},
    {K::branch_get, O::branch, kBranchScoped, {}},
    {K::branch_diff, O::branch_comparison, kBranchScoped | kModelData, {}},
    {K::branch_create, O::branch, kBranchScoped | bit(G::commit), kBranchCreateCodes},
    {K::branch_fork_current, O::branch, kBranchScoped | bit(G::commit), kBranchForkCodes},
    {K::branch_fork_at_version, O::branch, kBranchScoped | bit(G::as_of) | bit(G::commit), kBranchForkCodes},
    {K::branch_fork_at_timestamp, O::branch, kBranchScoped | bit(G::as_of) | bit(G::commit), kBranchForkCodes},
    {K::branch_delete, O::branch_delete_result, kBranchScoped | bit(G::commit), kBranchDeleteCodes},
    {K::branch_merge, O::branch_merge, kBranchScoped | kModelData | bit(G::commit), kBranchMergeCodes},
    {K::branch_preview, O::branch_preview, kBranchScoped | kModelData, kBranchPreviewCodes},
    {K::kv_put, O::write_result, writes(G::kv_data), kKvKeyCodes},
    {K::kv_get, O::kv_versioned_value, reads_as_of(G::kv_data), kKvKeyCodes},
    {K::kv_delete, O::delete_result, writes(G::kv_data), kKvKeyCodes},
    {K::kv_list, O::keys_page, reads_as_of(G::kv_data), kKvKeyCodes},
    {K::kv_scan, O::kv_scan_result, reads(G::kv_data), kKvKeyCodes},
    {K::kv_batch_put, O::batch_results, writes(G::kv_data), kKvBatchWriteCodes},
    {K::kv_batch_get, O::batch_get_results, reads(G::kv_data), kKvKeyCodes},
    {K::kv_batch_delete, O::batch_results, writes(G::kv_data), kKvBatchWriteCodes},
    {K::kv_batch_exists, O::batch_exists_results, reads(G::kv_data), kKvKeyCodes},
    {K::kv_exists, O::boolean, reads(G::kv_data), kKvKeyCodes},
    {K::kv_history, O::version_history, reads(G::kv_data), kKvKeyCodes},
    {K::kv_count, O::uint, reads_as_of(G::kv_data), kKvKeyCodes},
    {K::kv_sample, O::sample_result, reads(G::kv_data), kKvKeyCodes},
    {K::json_set, O::json_write_result, writes(G::json_data), kJsonSetCodes.list},
    {K::json_get, O::json_versioned_value, reads_as_of(G::json_data), kJsonReadCodes},
    {K::json_delete, O::json_delete_result, writes(G::json_data), kJsonDeleteCodes.list},
    {K::json_history, O::json_version_history, reads(G::json_data), kJsonDocumentIdCodes},
    {K::json_exists, O::boolean, reads(G::json_data), kJsonDocumentIdCodes},
    {K::json_batch_exists, O::json_batch_exists_results, reads(G::json_data), kJsonDocumentIdCodes},
    {K::json_batch_set, O::json_batch_results, writes(G::json_data), kJsonBatchSetCodes.list},
    {K::json_batch_get, O::json_batch_get_results, reads_as_of(G::json_data), kJsonReadCodes},
    {K::json_batch_delete, O::json_batch_results, writes(G::json_data), kJsonBatchDeleteCodes.list},
    {K::json_list, O::json_list_result, reads_as_of(G::json_data), kJsonDocumentIdCodes},
    {K::json_scan, O::json_scan_result, reads(G::json_data), kJsonDocumentIdCodes},
    {K::json_count, O::uint, reads_as_of(G::json_data), kJsonDocumentIdCodes},
    {K::json_sample, O::json_sample_result, reads(G::json_data), kJsonDocumentIdCodes},
    {K::json_create_index, O::json_index_definition, writes(G::json_data), kJsonCreateIndexCodes},
    {K::json_drop_index, O::boolean, writes(G::json_data), kJsonDropIndexCodes},
    {K::json_list_indexes, O::json_index_list, reads(G::json_data), {}},
    {K::vector_create_collection, O::vector_collection_list, writes(G::vector_data), kVectorCreateCollectionCodes},
    {K::vector_delete_collection, O::boolean, writes(G::vector_data), kVectorDeleteCollectionCodes.list},
    {K::vector_list_collections, O::vector_collection_list, reads(G::vector_data), {}},
    {K::vector_collection_stats, O::vector_collection_list, reads(G::vector_data), kVectorCollectionCodes},
    {K::vector_set_embedding_model, O::vector_collection_list, writes(G::vector_data),
     kVectorSetEmbeddingModelCodes.list},
    {K::vector_count, O::uint, reads_as_of(G::vector_data), kVectorCollectionCodes},
    {K::vector_sample, O::vector_sample_result, reads(G::vector_data), kVectorCollectionCodes},
    {K::vector_upsert, O::vector_write_result, writes(G::vector_data) | bit(G::inference), kVectorUpsertCodes.list},
    {K::vector_get, O::vector_data, reads_as_of(G::vector_data), kVectorKeyCodes.list},
    {K::vector_history, O::vector_version_history, reads(G::vector_data), kVectorKeyCodes.list},
    {K::vector_exists, O::boolean, reads(G::vector_data), kVectorKeyCodes.list},
    {K::vector_batch_exists, O::vector_batch_exists_results, reads(G::vector_data), kVectorKeyCodes.list},
    {K::vector_list_keys, O::vector_key_page, reads_as_of(G::vector_data), kVectorKeyCodes.list},
    {K::vector_scan, O::vector_scan_result, reads(G::vector_data), kVectorKeyCodes.list},
    {K::vector_update_metadata, O::vector_metadata_update_result, writes(G::vector_data),
     kVectorUpdateMetadataCodes.list},
    {K::vector_update_embedding, O::vector_embedding_update_result, writes(G::vector_data) | bit(G::inference),
     kVectorUpdateEmbeddingCodes.list},
    {K::vector_delete, O::vector_delete_result, writes(G::vector_data), kVectorKeyCodes.list},
    {K::vector_delete_by_filter, O::vector_bulk_delete_result, writes(G::vector_data), kVectorDeleteByFilterCodes.list},
    {K::vector_delete_all, O::vector_bulk_delete_result, writes(G::vector_data), kVectorCollectionCodes},
    {K::vector_query, O::vector_matches, reads_as_of(G::vector_data) | bit(G::inference), kVectorQueryCodes.list},
    {K::vector_index_query, O::vector_index_query, reads_as_of(G::vector_data), kVectorIndexQueryCodes.list},
    {K::vector_batch_upsert, O::vector_batch_upsert_results, writes(G::vector_data), kVectorBatchUpsertCodes.list},
    {K::vector_batch_get, O::vector_batch_get_results, reads(G::vector_data), kVectorKeyCodes.list},
    {K::vector_batch_delete, O::vector_batch_delete_results, writes(G::vector_data), kVectorBatchDeleteCodes.list},
    {K::event_batch_append, O::event_batch_append_results, writes(G::event_data), kEventBatchAppendCodes.list},
    {K::event_append, O::event_append_result, writes(G::event_data), kEventAppendCodes},
    {K::event_get, O::event_record, reads_as_of(G::event_data), {}},
    {K::event_exists, O::boolean, reads(G::event_data), {}},
    {K::event_count, O::event_count, reads_as_of(G::event_data), {}},
    {K::event_range, O::event_range_result, reads(G::event_data), kEventTypeCodes},
    {K::event_range_by_time, O::event_range_result, reads(G::event_data), kEventTypeCodes},
    {K::event_list_types, O::event_type_list, reads_as_of(G::event_data), {}},
    {K::event_list, O::event_records, reads_as_of(G::event_data), kEventTypeCodes},
    {K::event_verify_chain, O::event_chain_verification, reads(G::event_data), {}},
    {K::graph_create, O::graph_create_result, writes(G::graph_data), kGraphCreateCodes},
    {K::graph_delete, O::graph_delete_result, writes(G::graph_data), kGraphDeleteCodes.list},
    {K::graph_list, O::graph_name_page, reads_as_of(G::graph_data), kGraphListCodes},
    {K::graph_get_meta, O::graph_info_result, reads_as_of(G::graph_data), kGraphNameCodes},
    {K::graph_add_node, O::graph_node_write_result, writes(G::graph_data), kGraphAddNodeCodes.list},
    {K::graph_get_node, O::graph_node_result, reads_as_of(G::graph_data), kGraphNodeCodes.list},
    {K::graph_remove_node, O::graph_delete_result, writes(G::graph_data), kGraphNodeCodes.list},
    {K::graph_list_nodes, O::graph_node_page, reads_as_of(G::graph_data), kGraphListNodesCodes.list},
    {K::graph_sample, O::graph_sample_result, reads(G::graph_data), kGraphNameCodes},
    {K::graph_add_edge, O::graph_edge_write_result, writes(G::graph_data), kGraphAddEdgeCodes.list},
    {K::graph_get_edge, O::graph_edge_result, reads_as_of(G::graph_data), kGraphEdgeCodes.list},
    {K::graph_remove_edge, O::graph_delete_result, writes(G::graph_data), kGraphEdgeCodes.list},
    {K::graph_neighbors, O::graph_neighbor_page, reads_as_of(G::graph_data), kGraphNeighborsCodes.list},
    {K::graph_bindings_for_entity, O::graph_binding_page, reads_as_of(G::graph_data),
     kGraphBindingsForEntityCodes.list},
    {K::graph_batch_write, O::graph_batch_write_result, writes(G::graph_data), kGraphBatchWriteCodes.list},
    {K::graph_define_object_type, O::graph_ontology_write_result, writes(G::graph_data),
     kGraphDefineObjectTypeCodes.list},
    {K::graph_define_link_type, O::graph_ontology_write_result, writes(G::graph_data), kGraphDefineLinkTypeCodes.list},
    {K::graph_delete_object_type, O::graph_ontology_delete_result, writes(G::graph_data), kGraphDeleteTypeCodes.list},
    {K::graph_delete_link_type, O::graph_ontology_delete_result, writes(G::graph_data), kGraphDeleteTypeCodes.list},
    {K::graph_freeze_ontology, O::graph_ontology_freeze_result, writes(G::graph_data), kGraphFreezeOntologyCodes.list},
    {K::graph_get_ontology, O::graph_ontology_result, reads_as_of(G::graph_data), kGraphNameCodes},
    {K::graph_ontology_summary, O::graph_ontology_summary_result, reads_as_of(G::graph_data), kGraphNameCodes},
    {K::graph_nodes_by_type, O::graph_node_page, reads_as_of(G::graph_data), kGraphNodesByTypeCodes.list},
    {K::graph_wcc, O::graph_wcc_result, reads_as_of(G::graph_data), kGraphAnalyticsCodes.list},
    {K::graph_lcc, O::graph_lcc_result, reads_as_of(G::graph_data), kGraphAnalyticsCodes.list},
    {K::graph_sssp, O::graph_sssp_result, reads_as_of(G::graph_data), kGraphSsspCodes.list},
    {K::graph_pagerank, O::graph_pagerank_result, reads_as_of(G::graph_data), kGraphPagerankCodes.list},
    {K::graph_cdlp, O::graph_cdlp_result, reads_as_of(G::graph_data), kGraphAnalyticsCodes.list},
    {K::graph_bfs, O::graph_bfs_result, reads_as_of(G::graph_data), kGraphBfsCodes.list},
    {K::graph_bulk_insert, O::graph_bulk_insert_result, writes(G::graph_data), kGraphBulkInsertCodes.list},
    {K::graph_apply_delete_policy, O::graph_delete_policy_result, writes(G::graph_data), kGraphBindingCodes},
    {K::arrow_import, O::arrow_import_result, kSpaceScoped | bit(G::commit), kArrowImportCodes},
    {K::arrow_export, O::arrow_export_result, kSpaceScoped, kArrowExportCodes},
    {K::inference_models_list, O::inference_models, bit(G::inference), {}},
    {K::inference_models_local, O::inference_models, bit(G::inference), {}},
    {K::inference_models_pull, O::inference_model_pulled, bit(G::inference), {}},
    {K::inference_model_capability, O::inference_capability, bit(G::inference), {}},
    {K::inference_generate, O::inference_generation, bit(G::inference), {}},
    {K::inference_tokenize, O::inference_token_ids, bit(G::inference), {}},
    {K::inference_detokenize, O::inference_text, bit(G::inference), {}},
    {K::inference_embed, O::inference_embeddings, bit(G::inference), {}},
    {K::inference_rank, O::inference_ranking, bit(G::inference), {}},
    {K::inference_unload, O::inference_unload_result, bit(G::inference), {}},
    {K::inference_cache_status, O::inference_cache_status, bit(G::inference), {}},
    {K::inference_status, O::inference_status, bit(G::inference), {}},
}};

// Each row names its own position, so a swapped, repeated or missing row is found here. A row
// forgotten at the end is filled with zeros by the array, which gives it kind 0; that differs from
// its position and fails as well. One row too many does not fit the array and fails to compile.
constexpr bool rows_in_declaration_order() {
  for (size_t at = 0; at < kOutcomes.size(); ++at) {
    if (static_cast<size_t>(kOutcomes[at].kind) != at) return false;
  }
  // The groups need the same check for a second reason: their enumerator values are also the
  // shifts behind the masks.
  for (size_t at = 0; at < kGroups.size(); ++at) {
    if (static_cast<size_t>(kGroups[at].group) != at) return false;
  }
  return true;
}
static_assert(rows_in_declaration_order(), "one outcome row per command kind and one group row per group, in order");

// The position is used without a range check, so the kind must be a real enumerator. The reference
// stays valid for the whole run, as the table is static.
const OutcomeRow& row(CommandKind kind) { return kOutcomes[static_cast<size_t>(kind)]; }

}  // namespace

// The view points at a string literal and can be kept by the caller. As with row(), the group must
// be a real enumerator.
std::string_view error_group_name(ErrorGroup group) { return kGroups[static_cast<size_t>(group)].name; }
std::string_view error_group_purpose(ErrorGroup group) { return kGroups[static_cast<size_t>(group)].purpose; }
// Returns a view of the static list, not a copy, in the order the list was written.
std::span<const std::string_view> error_group_codes(ErrorGroup group) {
  return kGroups[static_cast<size_t>(group)].codes;
}

// Gives the one output kind the table records for a success; failures are described by the
// functions below.
OutputKind command_result_kind(CommandKind kind) { return row(kind).answers; }

// Unpacks the mask into a list by testing each group in table order. For kv_put, mask 87 = 1 + 2 +
// 4 + 16 + 64 gives store, branch, space, commit and kv_data. A mask of 0 gives an empty vector.
std::vector<ErrorGroup> command_error_groups(CommandKind kind) {
  std::vector<ErrorGroup> groups;
  for (const GroupRow& group : kGroups) {
    if ((row(kind).groups & bit(group.group)) != 0) groups.push_back(group.group);
  }
  return groups;
}

// Leaves out what the groups contribute, so an empty span does not mean the command cannot fail.
// For the full set, combine it with command_error_groups and error_group_codes.
std::span<const std::string_view> command_own_error_codes(CommandKind kind) { return row(kind).codes; }

// Looks in the command's own codes and then in each group of its mask. kv_put with the persistence
// conflict code is true through the commit group; kv_scan, whose mask 71 lacks bit 16, gives false
// for the same code.
bool command_may_fail_with(CommandKind kind, std::string_view code) {
  // Compares the text of the codes and not their addresses, so a code from a received error
  // matches as well as the constant itself.
  const auto contains = [code](std::span<const std::string_view> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  if (contains(row(kind).codes)) return true;
  for (const GroupRow& group : kGroups) {
    // The mask is tested before the list is searched. Without that test, any code of any group
    // would be accepted for every command.
    if ((row(kind).groups & bit(group.group)) != 0 && contains(group.codes)) return true;
  }
  // Reached for codes the tables do not give this command, unregistered or empty text included.
  // The answer speaks for the tables alone: a handler that returns an unlisted code is not noticed
  // here.
  return false;
}

}  // namespace morvex::executor::executor
