/*
 * Builds, at compile time, the tables that give each public error code its title, hint, details
 * schema, class, retry policy and commit outcome, and answers lookups by code text. Executor rows
 * take their class and schema from the code's own dotted segments, while inference rows state
 * their class outright. A lookup asks the engine's registry first, then the executor table, the
 * interim table and the inference table, and the first match wins. The tables are constant and
 * nothing here changes after compilation, so no call has to come before another.
 */
#include "executor/error/error_registry.h"

#include <algorithm>
#include <array>

#include "core/result.h"
#include "executor/error/error_codes.h"
#include "inference/error/error_codes.h"

namespace morvex::executor::error {

namespace {

using R = RetryPolicy;
using O = CommitOutcomeStatus;

// Position is meaning here: class_of casts an index in this array straight to ErrorClass, so the
// names must stand in the enum's declaration order. "conflict" at index 5, for instance, becomes
// the enumerator with value 5. Inserting or moving a name without the same change in the enum
// would silently give rows the wrong class. Dropping a name without lowering the 16 would still
// compile and leave an empty name at the end.
constexpr std::array<std::string_view, 16> kClassNames = {
    "not_found",   "already_exists", "invalid_argument", "failed_precondition", "access_denied", "conflict",
    "ambiguous_commit", "history_unavailable", "unsupported", "resource_exhausted", "unavailable", "io",
    "corruption",  "data_loss",      "serialization",    "internal"};

// The dot is sought by index, not with find(): under the sanitizers the
// compiler cannot fold find()'s pointer test on a code held in a named array.
consteval size_t first_dot(std::string_view code) {
  // For "internal.executor.arrow" the scan stops at 8. A text without a dot yields its full
  // length, so class_of then takes the whole text as the class segment.
  size_t at = 0;
  while (at < code.size() && code[at] != '.') ++at;
  // The bounds test precedes the read of code[at], so an empty text returns 0 without touching a
  // character.
  return at;
}
// Finds where the subject begins, so executor_schema can look at it without knowing how many
// segments come before it.
consteval size_t last_dot(std::string_view code) {
  // The index stays one past the character being tested. That lets an unsigned value count down to
  // 0 without wrapping, and the loop ends with it just after the dot, or at 0 when there is none.
  size_t at = code.size();
  while (at > 0 && code[at - 1] != '.') --at;
  // In "internal.executor.arrow" the loop ends at 18 and the dot is at 17. With no dot the answer
  // is npos, to which executor_schema adds one; the unsigned sum wraps to 0, so the whole text
  // counts as the subject.
  return at == 0 ? std::string_view::npos : at - 1;
}

// An executor code's class is its first dotted segment; a table row naming an
// unknown class fails to compile.
consteval ErrorClass class_of(std::string_view code) {
  // "not_found.executor.hub_dataset" gives "not_found", which is index 0 in the names above.
  const std::string_view first = code.substr(0, first_dot(code));
  // A linear search costs nothing at run time, since a consteval function is evaluated wholly by
  // the compiler.
  for (size_t i = 0; i < kClassNames.size(); ++i) {
    // The comparison is on the whole segment, so "unavailable" cannot be taken for
    // "history_unavailable". The cast holds only while the names and the enum keep the same order.
    if (kClassNames[i] == first) return static_cast<ErrorClass>(i);
  }
  // Not a constant expression: a row without a known class fails to compile.
  MORVEX_CHECK(false, "executor code without a known class segment");
  // Reached only once the check above has failed, which already stops the compile; it gives the
  // function a value on its last path and is not a fallback class for unknown codes.
  return ErrorClass::Internal;
}

// Chooses the details schema from the subject's spelling, so a row cannot name a schema that
// disagrees with its code.
consteval std::string_view executor_schema(std::string_view code) {
  // Adding one steps over the dot itself: "unavailable.executor.arrow_io" leaves "arrow_io".
  const std::string_view reason = code.substr(last_dot(code) + 1);
  // The test is a prefix test, which lets the bare "arrow" of the internal code and the longer
  // "arrow_io" both match, while "hub_url" falls to the general executor schema.
  return reason.starts_with("arrow") ? "morvex.error.details.arrow.v1" : "morvex.error.details.executor.v1";
}

// Makes one executor row from the parts that need judgement (retry, outcome and the two texts) and
// derives the rest from the code. Being consteval, it turns a misspelt class segment into a build
// failure at the row that holds it.
consteval PublicErrorCodeEntry executor(std::string_view code, R retry, O outcome, std::string_view title,
                                        std::string_view hint) {
  // The initialisers are positional, so their order must follow the fields of
  // PublicErrorCodeEntry. The code is passed twice, as the first and the fourth value, and both
  // places must go on receiving the same text.
  return PublicErrorCodeEntry{code, title, hint, code, executor_schema(code), class_of(code), retry, outcome};
}

// The counterpart of the executor helper for inference rows. The class is an argument because it
// is not read from the code text here, so nothing in this function checks that the chosen class
// suits the code.
consteval PublicErrorCodeEntry inference(std::string_view code, ErrorClass error_class, R retry,
                                         std::string_view title, std::string_view hint) {
  // Every inference row gets the same details schema and a not-applicable commit outcome, which is
  // why the helper takes neither as a parameter.
  return PublicErrorCodeEntry{code,           title, hint, code, "morvex.error.details.inference.v1",
                              error_class,    retry, O::NotApplicable};
}

// Outcome and retry answer different questions. Most rows say not started, as the command was
// refused before it changed anything. The IPC transport row alone says maybe committed, because
// the link broke with a command in flight, and it therefore limits retries to idempotent requests.
// The Arrow I/O row and the three internal ones say not applicable. When adding a row, claim not
// started only if the code can never be raised after a write has begun. Row order does not affect
// lookups, since codes are unique texts.
constexpr PublicErrorCodeEntry kExecutorCodes[] = {
    executor(executor_codes::kInvalidArgumentHubUrl, R::Never, O::NotStarted,
             "The hub URL supplied for this invocation is invalid.",
             "Provide a valid URL via --hub, MORVEX_HUB_URL, or hub.url in a project or global morvex config."),
    executor(executor_codes::kFailedPreconditionHubClone, R::Never, O::NotStarted,
             "The clone cannot proceed against this bundle or destination.",
             "Check the destination is empty and the bundle's engine requirement matches this Morvex version."),
    executor(executor_codes::kUnavailableHubTransport, R::SameRequest, O::NotStarted,
             "The hub could not be reached or returned an error.", "Check connectivity and the hub URL, then retry."),
    executor(executor_codes::kInvalidArgumentHubDataset, R::Never, O::NotStarted, "The dataset name is not valid.",
             "Use the dataset's slug as shown on the hub."),
    executor(executor_codes::kInvalidArgumentHubBranch, R::Never, O::NotStarted, "The branch name is not valid.",
             "Use a branch name listed by the dataset's refs."),
    executor(executor_codes::kInvalidArgumentHubFilter, R::Never, O::NotStarted,
             "The hub browse filter or pagination request is invalid.",
             "Use MorvexHub V1 filter names and keep list limits in the range 1..=200."),
    executor(executor_codes::kInvalidArgumentHubSince, R::Never, O::NotStarted,
             "The hub yanked-list timestamp is invalid.",
             "Pass --since as an RFC 3339 timestamp such as 2026-09-02T00:00:00Z."),
    executor(executor_codes::kNotFoundHubDataset, R::Never, O::NotStarted, "The hub dataset does not exist.",
             "Check spelling or list datasets from the selected hub."),
    executor(executor_codes::kNotFoundHubResource, R::Never, O::NotStarted, "The hub resource does not exist.",
             "Check the hub URL and requested MorvexHub V1 endpoint."),
    executor(executor_codes::kUnsupportedHubFeatureDisabled, R::AfterStateChange, O::NotStarted,
             "Hub support is not enabled in this build.",
             "Run a build with the hub feature enabled before using hub clone."),
    executor(executor_codes::kInvalidArgumentAsOfConflict, R::Never, O::NotStarted,
             "Both as_of and as_of_time were supplied.",
             "Pass a commit timestamp (as_of) or a wall-clock instant (as_of_time), not both."),
    executor(executor_codes::kInvalidArgumentArrowBase64, R::Never, O::NotStarted, "The Arrow base64 input is invalid.",
             "Provide valid base64-encoded Arrow bytes or use a file path import."),
    executor(executor_codes::kInvalidArgumentArrowCollection, R::Never, O::NotStarted,
             "The Arrow collection target is invalid.",
             "Provide exactly one Arrow collection target compatible with the selected primitive."),
    executor(executor_codes::kInvalidArgumentArrowEmptyExport, R::Never, O::NotStarted,
             "The Arrow export source is empty.", "Export at least one record or choose a source that contains data."),
    executor(executor_codes::kInvalidArgumentArrowEmbeddingType, R::Never, O::NotStarted,
             "The Arrow embedding column type is invalid.",
             "Use a fixed-size list, list, or JSON array of numeric values for vector embeddings."),
    executor(executor_codes::kInvalidArgumentArrowEncoding, R::Never, O::NotStarted,
             "The Arrow key/value cell encoding is not supported.",
             "Declare a 'utf8' or 'base64' key_encoding/value_encoding, or omit the encoding column."),
    executor(executor_codes::kUnsupportedArrowFeatureDisabled, R::AfterStateChange, O::NotStarted,
             "Arrow support is not enabled in this build.",
             "Run a build with the Arrow feature enabled before using Arrow import or export."),
    executor(executor_codes::kInvalidArgumentArrowFormat, R::Never, O::NotStarted, "The Arrow file format is invalid.",
             "Use a supported Arrow file format such as IPC or Parquet."),
    executor(executor_codes::kInvalidArgumentArrowEvent, R::Never, O::NotStarted,
             "The Arrow event import file is invalid.",
             "Import an event Arrow file with `event_type` and JSON `payload` columns."),
    executor(executor_codes::kInvalidArgumentArrowGraph, R::Never, O::NotStarted, "The Arrow graph request is invalid.",
             "Provide a graph name and graph-compatible Arrow columns for graph export."),
    executor(executor_codes::kInvalidArgumentArrowInputMissing, R::Never, O::NotStarted, "Arrow input is missing.",
             "Provide Arrow input bytes or an Arrow input path."),
    executor(executor_codes::kInvalidArgumentArrowJsonKey, R::Never, O::NotStarted,
             "The Arrow JSON key column is invalid.",
             "Include a non-null string or binary document key column for JSON import."),
    executor(executor_codes::kInvalidArgumentArrowKeyColumn, R::Never, O::NotStarted,
             "The Arrow key column is invalid.", "Include a non-null string or binary key column in the Arrow input."),
    executor(executor_codes::kInvalidArgumentArrowNonFiniteFloat, R::Never, O::NotStarted,
             "A float column holds a non-finite value (NaN or infinity) that JSON cannot represent.",
             "Replace or drop the NaN/infinity float values before importing to a JSON target."),
    executor(executor_codes::kInvalidArgumentArrowValueColumn, R::Never, O::NotStarted,
             "The Arrow value column is invalid.",
             "Include a value column with a type supported by the selected Arrow import target."),
    executor(executor_codes::kInvalidArgumentArrowVectorDimension, R::Never, O::NotStarted,
             "The Arrow vector dimension is invalid.",
             "Use embeddings whose length matches the target vector collection dimension."),
    executor(executor_codes::kInvalidArgumentArrowVectorKey, R::Never, O::NotStarted,
             "The Arrow vector key column is invalid.",
             "Include a non-null string or binary vector key column for vector import."),
    executor(executor_codes::kInvalidArgumentBatchItem, R::Never, O::NotStarted, "A batch item is invalid.",
             "Correct the batch item input and retry."),
    executor(executor_codes::kInvalidArgumentKvBatchDuplicateKey, R::Never, O::NotStarted,
             "The KV batch contains duplicate keys.",
             "Remove duplicate keys so each KV batch item targets a unique key."),
    executor(executor_codes::kInvalidArgumentJsonBatchDuplicateKey, R::Never, O::NotStarted,
             "The JSON batch contains duplicate document targets.",
             "Remove duplicates so each JSON batch item targets a unique document and path."),
    executor(executor_codes::kInvalidArgumentJsonNumber, R::Never, O::NotStarted,
             "A JSON integer is outside the supported i64/u64 range and would lose precision.",
             "Use an integer within the i64/u64 range, or encode the value as a string."),
    executor(executor_codes::kInvalidArgumentJsonStringTooLarge, R::Never, O::NotStarted,
             "A string in the command stands for more bytes than one stored row can hold.",
             "Keep each key and value within 16,777,216 bytes; split larger data across several keys."),
    executor(executor_codes::kInvalidArgumentWireRequest, R::Never, O::NotStarted,
             "A command request received over the IPC socket was not a valid wire command.",
             "Send a well-formed command object (a `type` tag and the fields that command requires)."),
    executor(executor_codes::kUnavailableIpcTransport, R::IdempotentOnly, O::MaybeCommitted,
             "The IPC connection to the store owner failed while a command was in flight.",
             "Reopen the database (the owner may have exited or restarted) and, for a write, confirm whether it "
             "applied before retrying."),
    executor(executor_codes::kInvalidArgumentIpcHello, R::Never, O::NotStarted,
             "The IPC hello frame was malformed or requested an unsupported protocol revision.",
             "Send a well-formed hello for protocol revision 2; the refusal message names the revision this owner "
             "speaks."),
    executor(executor_codes::kResourceExhaustedIpcConnections, R::SameRequest, O::NotStarted,
             "The store owner is at its IPC connection capacity.",
             "Retry after another client disconnects, or reduce the number of processes holding connections to this "
             "database."),
    executor(executor_codes::kUnavailableIpcOwner, R::SameRequest, O::NotStarted,
             "Another process holds the database but did not answer over its IPC socket.",
             "Retry once the owner is responsive; if it stays silent (stopped, hung or flooded with connections), end "
             "that process so that this one can open the database."),
    executor(executor_codes::kUnavailableIpcOwnerGone, R::AfterStateChange, O::NotStarted,
             "The process that owned the database has exited; the command was not sent.",
             "Open the database directory again (this process then owns it, or reaches its new owner) and run the "
             "command there."),
    executor(executor_codes::kAccessDeniedReadOnlySession, R::Never, O::NotStarted,
             "The session is read-only and the command is classified as a write.",
             "Reopen the connection with read-write access, or use a read-class command."),
    executor(executor_codes::kUnavailableIpcDeadline, R::SameRequest, O::NotStarted,
             "The request's deadline expired while it waited for the execution lane.",
             "Retry with a larger deadline_ms, or when the database owner is less busy."),
    executor(executor_codes::kInvalidArgumentVectorBatchDuplicateKey, R::Never, O::NotStarted,
             "The vector batch contains duplicate keys.",
             "Remove duplicate keys so each vector batch item targets a unique key."),
    executor(executor_codes::kInvalidArgumentLimit, R::Never, O::NotStarted, "The requested limit is invalid.",
             "Use a positive limit within the documented maximum."),
    executor(executor_codes::kInvalidArgumentGraphAnalyticsBudget, R::Never, O::NotStarted,
             "A graph analytics budget value is out of range for this platform.",
             "Use a graph analytics budget that fits the platform's addressable range."),
    executor(executor_codes::kInvalidArgumentVectorInput, R::Never, O::NotStarted,
             "A vector write or query supplied neither a vector nor a text, or both.",
             "Pass exactly one: an explicit vector, or a text to embed with the collection's recorded model."),
    executor(executor_codes::kInvalidArgumentVectorDimension, R::Never, O::NotStarted,
             "The vector dimension is invalid.",
             "Use embeddings whose length matches the vector collection dimension."),
    executor(executor_codes::kInvalidArgumentVectorLimit, R::Never, O::NotStarted, "The vector query limit is invalid.",
             "Use a positive vector query limit within the documented maximum."),
    executor(executor_codes::kUnavailableArrowIo, R::AfterStateChange, O::NotApplicable,
             "The Arrow input or output path is unavailable.",
             "Retry after the Arrow input or output path is readable and writable."),
    executor(executor_codes::kInternalArrow, R::Unknown, O::NotApplicable, "An internal Arrow boundary error occurred.",
             "Capture the reference id and report the Arrow boundary failure."),
    executor(executor_codes::kInternalUnregisteredCode, R::Unknown, O::NotApplicable,
             "An unregistered executor error code was rendered.",
             "Capture the reference id and report the unregistered executor error code."),
    executor(executor_codes::kInternalWireResponse, R::Unknown, O::NotApplicable,
             "An IPC command result could not be serialized into a wire response.",
             "Capture the reference id and report the IPC wire response serialization failure."),
};
// Pins the size of the table, so a row added or lost by accident stops the build; a deliberate
// change must update the number as well. Codes in the interim table are not part of the 50.
static_assert(std::size(kExecutorCodes) == 50);

// Holds codes apart from the main table so that they neither enter its pinned count nor appear in
// the span executor_error_codes returns. Its row says never retry, since sending the same command
// to the same build would meet the same refusal.
constexpr PublicErrorCodeEntry kInterimExecutorCodes[] = {
    executor(executor_codes::kUnsupportedCommandNotBuilt, R::Never, O::NotStarted,
             "The command is recognised but its family is not available in this build yet.",
             "Use a command available in this build, or upgrade to a build that runs this command."),
};

// Class does not settle the retry policy, so each row states both. A provider timeout and a
// provider rate limit are both unavailable, yet the timeout allows the same request again while
// the rate limit asks for a change of state first. Likewise a missing model and an unknown model
// differ: the first is in the catalog and can be pulled, the second is not and is never worth
// retrying.
constexpr PublicErrorCodeEntry kInferenceCodes[] = {
    inference(inference_codes::kDownloadDisabled, ErrorClass::FailedPrecondition, R::AfterStateChange,
              "Model downloads are disabled.", "Enable model downloads or install the model manually."),
    inference(inference_codes::kDownloadFailed, ErrorClass::Unavailable, R::SameRequest, "The model download failed.",
              "Retry the model download when network access is available."),
    inference(inference_codes::kDownloadVerificationFailed, ErrorClass::Corruption, R::AfterStateChange,
              "The downloaded model failed verification.",
              "Delete the corrupted model artifact and download it again."),
    inference(inference_codes::kInvalidRequest, ErrorClass::InvalidArgument, R::Never,
              "The inference request is invalid.",
              "Correct the inference request options for the selected provider or model."),
    inference(inference_codes::kIoFailure, ErrorClass::Io, R::AfterStateChange,
              "The local inference runtime hit an I/O failure.",
              "Inspect local model-cache filesystem permissions and retry."),
    inference(inference_codes::kLocalRuntimeFailed, ErrorClass::Unavailable, R::AfterStateChange,
              "The local inference runtime failed.",
              "Check the local inference runtime and model compatibility before retrying."),
    inference(inference_codes::kMissingApiKey, ErrorClass::FailedPrecondition, R::AfterStateChange,
              "The provider API key is missing.", "Set the provider API key and retry."),
    inference(inference_codes::kMissingModel, ErrorClass::FailedPrecondition, R::AfterStateChange,
              "The requested model is in the catalog but is not downloaded.",
              "Run `morvex inference models pull <model>`, then retry."),
    inference(inference_codes::kModelLoadFailed, ErrorClass::FailedPrecondition, R::AfterStateChange,
              "The model could not be loaded.",
              "Verify the local model path and format, then load a compatible model."),
    inference(inference_codes::kProviderAuthFailed, ErrorClass::AccessDenied, R::AfterStateChange,
              "The provider rejected authentication.", "Check provider credentials, permissions, and account access."),
    inference(inference_codes::kProviderMalformedResponse, ErrorClass::Serialization, R::SameRequest,
              "The provider returned a malformed response.",
              "Retry or switch providers if the provider response remains invalid."),
    inference(inference_codes::kProviderModelNotFound, ErrorClass::NotFound, R::Never,
              "The provider does not serve the requested model.",
              "Check the model name against the provider's current model list, then retry."),
    inference(inference_codes::kProviderQuotaExhausted, ErrorClass::FailedPrecondition, R::AfterStateChange,
              "The provider account has no credits or quota left.",
              "Add credits or raise the quota on the provider account, then retry."),
    inference(inference_codes::kProviderRateLimited, ErrorClass::Unavailable, R::AfterStateChange,
              "The provider rate limit was reached.",
              "Wait for provider rate limits to reset or use a different provider key."),
    inference(inference_codes::kProviderTimeout, ErrorClass::Unavailable, R::SameRequest,
              "The provider request timed out.", "Retry the request when the provider endpoint is responsive."),
    inference(inference_codes::kProviderUnavailable, ErrorClass::Unavailable, R::SameRequest,
              "The provider is unavailable.", "Retry when the provider service is available."),
    inference(inference_codes::kRegistryCorrupt, ErrorClass::Corruption, R::Never,
              "The local inference registry is corrupt.",
              "Repair or recreate the local model registry before retrying."),
    inference(inference_codes::kUnknownModel, ErrorClass::NotFound, R::Never,
              "The requested model is not in the catalog.",
              "Check the model name against `morvex inference models list`, or pass the path of a GGUF file."),
    inference(inference_codes::kUnsupportedOperation, ErrorClass::Unsupported, R::Never,
              "The inference operation is unsupported.",
              "Use an inference operation supported by the selected provider and model."),
    inference(inference_codes::kUnsupportedParameter, ErrorClass::InvalidArgument, R::Never,
              "The inference parameter is unsupported.",
              "Remove or change parameters unsupported by the selected provider."),
    inference(inference_codes::kUnsupportedProvider, ErrorClass::Unsupported, R::Never,
              "The inference provider is unsupported.", "Use a provider configured in this build and runtime."),
};
// Works like the check on the executor table: it counts rows, so adding or removing an inference
// code means changing this number too.
static_assert(std::size(kInferenceCodes) == 21);

// Only texts within the table's shortest and longest code can be inference
// codes; taken from the table, so a code added to it is always found.
constexpr size_t kShortestInferenceCode =
    std::ranges::min(kInferenceCodes, {}, [](const PublicErrorCodeEntry& entry) { return entry.code.size(); })
        .code.size();
// Computed by the compiler from the finished table, so it must stay below it. Together with the
// shortest length it forms an inclusive range: a code exactly as long as either bound still has to
// be searched for.
constexpr size_t kLongestInferenceCode =
    std::ranges::max(kInferenceCodes, {}, [](const PublicErrorCodeEntry& entry) { return entry.code.size(); })
        .code.size();

// Scans a table from the top and returns a copy of the first row whose code matches exactly, case
// included. The tables hold a few dozen rows at most, so no sorted order or index has to be
// maintained.
std::optional<PublicErrorCodeEntry> find_in(std::span<const PublicErrorCodeEntry> table, std::string_view code) {
  for (const PublicErrorCodeEntry& entry : table) {
    // The length test lets rows of another length be passed over without reading their text.
    // Equality alone would give the same answer, so the test affects cost and not the result.
    if (entry.code.size() == code.size() && entry.code == code) return entry;
  }
  // No match is an ordinary answer and not an error; public_error_code_entry relies on it to move
  // on to the next table.
  return std::nullopt;
}

}  // namespace

// The span views the constant table itself and copies nothing, so it stays valid for the life of
// the program. It leaves out the interim code, so a caller wanting every executor code must read
// both spans.
std::span<const PublicErrorCodeEntry> executor_error_codes() { return kExecutorCodes; }
// Offered separately so that a caller can tell interim codes from the settled ones, a difference
// the entries themselves do not record.
std::span<const PublicErrorCodeEntry> interim_executor_error_codes() { return kInterimExecutorCodes; }
// The rows come in table order, which carries no meaning of its own.
std::span<const PublicErrorCodeEntry> inference_error_codes() { return kInferenceCodes; }

// Resolves a code from any of the four sources to its full entry, or to nothing when none knows
// it. The caller has to handle the empty result, as the code may be any text.
std::optional<PublicErrorCodeEntry> public_error_code_entry(std::string_view code) {
  // The engine's registry is asked first, so if a code stood both there and in a table here, the
  // engine's entry would be the one returned.
  if (auto engine_entry = engine::diagnostics::error_code_registry_entry(code)) return engine_entry;
  if (auto entry = find_in(kExecutorCodes, code)) return entry;
  // Searched like a settled code, so a command that is recognised but not built still renders with
  // its own title and hint.
  if (auto entry = find_in(kInterimExecutorCodes, code)) return entry;
  // This range describes inference codes only, so the test has to stay after the executor and
  // interim searches; placed earlier, it could turn away one of their codes for being shorter or
  // longer than any inference code. Here it spares the last scan for texts that cannot match.
  if (code.size() < kShortestInferenceCode || code.size() > kLongestInferenceCode) return std::nullopt;
  // The last source, so its empty result is the final answer: the code is not registered.
  return find_in(kInferenceCodes, code);
}

}  // namespace morvex::executor::error
