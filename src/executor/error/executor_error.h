// ExecutorError: the error of the whole command surface. It holds exactly one
// public ErrorStatus, rendered when the error is made. Four roads lead here:
// a failure the executor detects itself (`render_status`), an engine error,
// an inference error and a status received over IPC. All fill the status the
// same way: the code's registry entry decides class, retry policy, commit
// outcome and suggested fix; the failure brings code, message, details, hints
// and trace id; the thread's render configuration brings the docs link's base
// and the reference id.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/diagnostics/engine_error.h"
#include "executor/command/command_read_error.h"
#include "executor/error/error_registry.h"
#include "executor/error/error_status.h"
#include "executor/error/inference_error_report.h"

namespace morvex::executor::error {

// The four things a failure brings.
struct ErrorParts {
  std::string message;
  std::vector<ErrorDetail> details;
  std::vector<std::string> hints;
  std::optional<std::string> trace_id;
};

// A registry entry with the code the status will carry.
struct ResolvedRow {
  PublicErrorCodeEntry entry;
  std::string_view code;
};

class ExecutorError {
 public:
  explicit ExecutorError(ErrorStatus status) : status_(std::move(status)) {}

  // The engine's code, message, details and hints pass through unchanged; an
  // engine error with a source logs the source chain once.
  static ExecutorError from(const engine::diagnostics::EngineError& error);
  static ExecutorError from(const InferenceErrorReport& error) { return from_inference(error, std::nullopt); }
  // `collection`, when given, replaces the availability details' collection.
  static ExecutorError from_inference(const InferenceErrorReport& error, std::optional<std::string_view> collection);
  // A command text that could not be read, as the IPC server answers it:
  // a malformed text is `invalid_argument.executor.wire_request` with
  // "malformed command request: " before the reader's message; a known tag
  // whose family is not in this build yet is
  // `unsupported.executor.command_not_built` with the reader's message as is.
  static ExecutorError from(const command::CommandReadError& error);
  // Re-renders a received status through the local registry, keeping its
  // reference id and, when it links to the code's page, its docs URL.
  static ExecutorError from_status(ErrorStatus status);

  const ErrorStatus& status() const { return status_; }
  ErrorStatus into_status() && { return std::move(status_); }
  std::string_view code() const { return status_.code; }
  std::string_view message() const { return status_.message; }

  // "<code>: <message>".
  std::string to_string() const;

 private:
  ErrorStatus status_;
};

inline std::string to_string(const ExecutorError& error) { return error.to_string(); }

template <typename T>
using ExecutorResult = Result<T, ExecutorError>;

// How the executor raises a failure it detects itself: a registered code and
// the failure's own lower-case message. An unregistered code renders as
// `internal.executor.unregistered_code` with the raised code as a detail.
ExecutorError render_status(std::string_view code, std::string message, std::optional<std::string> trace_id = {},
                            std::vector<ErrorDetail> details = {}, std::vector<std::string> hints = {});

// A freshly rendered status of an engine error (copies its texts).
ErrorStatus engine_error_status(const engine::diagnostics::EngineError& error);

// The code's entry; for an unregistered code the fallback's entry, with the
// detail "unregistered_code" appended to `details`.
ResolvedRow resolve_row(std::string_view code, std::vector<ErrorDetail>& details);

ErrorStatus status_from_row(const ResolvedRow& row, ErrorParts parts, std::string docs_url, std::string reference_id);

// One detail per member of a details record's JSON object, in key byte
// order; a string member gives its text, any other its compact JSON text.
std::vector<ErrorDetail> record_details(const nlohmann::json& record);
std::vector<ErrorDetail> availability_details(const AvailabilityDetails& details);

}  // namespace morvex::executor::error
