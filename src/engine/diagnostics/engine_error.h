// EngineError: the one error every engine operation returns. It carries a
// dotted code `<class>.engine.<subject>`, a message, the registry's
// classification of the code (class, retry policy, commit outcome, profile,
// suggested fix), structured details, hints and optionally the lower-layer
// error that caused it. EngineErrorStatus is a plain copy without the source,
// for repeating one failure on several result items.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_chain.h"
#include "core/layer_error.h"
#include "core/result.h"
#include "engine/diagnostics/error_classification.h"

namespace morvex::storage::api {
class StorageApiError;
}

namespace morvex::engine::diagnostics {

struct EngineErrorStatus {
  std::string code;
  std::string message;
  std::string suggested_fix;
  std::vector<ErrorDetail> details;
  std::vector<std::string> hints;
  ErrorClass error_class = ErrorClass::Internal;
  RetryPolicy retry_policy = RetryPolicy::Unknown;
  CommitOutcomeStatus commit_outcome = CommitOutcomeStatus::NotApplicable;

  // A deep copy, field by field.
  EngineErrorStatus clone() const { return *this; }
  bool operator==(const EngineErrorStatus&) const = default;
};

// Immutable once built: the classification inline, the texts and the source in
// one shared block, so copies are cheap and a Result stays small. Any thread
// may use any value.
class EngineError : public core::ErrorSourceLookup<EngineError> {
 public:
  using Source = std::shared_ptr<const core::LowerLayerError>;

  // Classifies the code through the registry; never fails (an empty or
  // unlisted code gets the Internal profile).
  static EngineError build(std::string_view code, std::string message, std::vector<ErrorDetail> details = {},
                           std::vector<std::string> hints = {}, Source source = nullptr);

  // Shorthands: `build` with no details, hints or source. The name documents
  // the caller's intent only; the code alone decides the classification.
  static EngineError invalid_input(std::string_view code, std::string message) {
    return build(code, std::move(message));
  }
  static EngineError not_found(std::string_view code, std::string message) { return build(code, std::move(message)); }
  static EngineError conflict(std::string_view code, std::string message) { return build(code, std::move(message)); }
  static EngineError corruption(std::string_view code, std::string message) { return build(code, std::move(message)); }
  static EngineError incompatible_layout(std::string_view code, std::string message) {
    return build(code, std::move(message));
  }

  // Keeps the storage error, with its own source chain, as this error's source.
  static EngineError with_context(std::string_view code, std::string_view message, std::vector<ErrorDetail> details,
                                  std::vector<std::string> hints, storage::api::StorageApiError source);

  std::string_view code() const;
  std::string_view message() const;
  std::string_view suggested_fix() const;
  const std::vector<ErrorDetail>& details() const;
  const std::vector<std::string>& hints() const;
  ErrorClass error_class() const { return shared_.kind().error_class; }
  RetryPolicy retry_policy() const { return shared_.kind().retry_policy; }
  CommitOutcomeStatus commit_outcome() const { return shared_.kind().commit_outcome; }
  ErrorProfile profile() const { return shared_.kind().profile; }

  // Null unless a source was given; `source_as<E>()` and `find_source<E>()`
  // (core::ErrorSourceLookup) look into it.
  const Source& source() const;

  EngineErrorStatus status() const;

  // "<code>: <message>"; details, hints and source are not printed.
  std::string to_string() const;
  std::string debug_string() const;

 private:
  // What the registry derived from the code, kept inline beside the block.
  struct Classification {
    ErrorProfile profile;
    ErrorClass error_class;
    RetryPolicy retry_policy;
    CommitOutcomeStatus commit_outcome;
    bool operator==(const Classification&) const = default;
  };
  struct Payload;
  using Shared = core::SharedErrorPayload<Classification, Payload>;
  explicit EngineError(Shared shared) : shared_(std::move(shared)) {}

  Shared shared_;
};

inline std::string to_string(const EngineError& error) { return error.to_string(); }
inline std::string debug_string(const EngineError& error) { return error.debug_string(); }

template <typename T>
using EngineResult = Result<T, EngineError>;

}  // namespace morvex::engine::diagnostics
