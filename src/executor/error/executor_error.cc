/*
 * Renders failures into ExecutorError. A failure raised in this process gets its link and
 * reference id in render_parts, while a received status goes through from_status and keeps its
 * reference id. Both paths meet in resolve_row, which finds the registry entry, and
 * status_from_row, which merges that entry with the failure's own parts. Resolving must come
 * before the merge, because an unregistered code adds a detail to the parts that are then moved
 * into the status.
 */
#include "executor/error/executor_error.h"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"
#include "core/utf8_escape.h"
#include "executor/error/error_codes.h"
#include "executor/error/error_log.h"
#include "executor/error/error_render_config.h"

namespace morvex::executor::error {

namespace {

using engine::diagnostics::EngineError;

ExecutorError render_parts(std::string_view code, ErrorParts parts) {
  const ErrorRenderConfig config = current_error_render_config();
  const ResolvedRow row = resolve_row(code, parts.details);
  std::string url = docs_url(config.docs_base_url, row.entry.docs_slug);
  std::string reference_id = config.reference_ids->next_reference_id();
  return ExecutorError(status_from_row(row, std::move(parts), std::move(url), std::move(reference_id)));
}

// The source's text, then "; caused by: " and the text of each further link.
std::string source_chain(const EngineError::Source& source) {
  // source must not be null, as it is dereferenced at once; ExecutorError::from tests it before
  // calling.
  std::string chain = source->to_string();
  for (const auto* next = source->next_in_chain(); next != nullptr; next = next->next_in_chain()) {
    chain += "; caused by: ";
    chain += next->to_string();
  }
  return chain;
}

// The caller receives every converted error whole, so its source chain is an
// operator's business only when stored data or the program itself is at fault;
// an ordinary refusal (bad input, a missing target, a full budget, a held
// lock, a directory the user may not write) stays below the default sink's
// warning threshold.
LogLevel source_log_level(ErrorClass error_class) {
  switch (error_class) {
    case ErrorClass::Io:
    case ErrorClass::Corruption:
    case ErrorClass::DataLoss:
    case ErrorClass::Internal:
      return LogLevel::Error;
    default:
      return LogLevel::Info;
  }
}

std::string_view strip_link_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A received link is kept when it already points at the code's page, completed
// when it ends at the "e" segment, and rebuilt from this process's base
// otherwise.
std::string received_docs_url(std::string_view received, std::string_view docs_path) {
  // Drops a fragment. Without a '#', find returns npos and substr keeps the whole text.
  std::string_view cut = received.substr(0, received.find('#'));
  cut = strip_link_trailing_slashes(cut);
  const size_t last_slash = cut.rfind('/');
  const std::string_view last = last_slash == std::string_view::npos ? cut : cut.substr(last_slash + 1);
  // With the docs path "p", "h/e/p/#top" has become "h/e/p" and is returned in that form. "h/x/p"
  // ends in the right page but lacks the "e" segment before it, so it is not kept.
  if (last_slash != std::string_view::npos && last == docs_path) {
    const std::string_view before = cut.substr(0, last_slash);
    const size_t previous_slash = before.rfind('/');
    const std::string_view previous =
        previous_slash == std::string_view::npos ? before : before.substr(previous_slash + 1);
    if (previous == "e") return std::string(cut);
  }
  // "h/e/" was cut to "h/e" above and becomes "h/e/p".
  if (last == "e") {
    std::string url(cut);
    url += '/';
    url += docs_path;
    return url;
  }
  // An empty link and one to another code's page both land here: nothing of "h/e/q" survives, not
  // even its host.
  return docs_url(current_error_render_config().docs_base_url, docs_path);
}

}  // namespace

ResolvedRow resolve_row(std::string_view code, std::vector<ErrorDetail>& details) {
  // The row takes the code text from the registry entry rather than from the argument, so it does
  // not depend on how long the caller's string lives.
  if (auto entry = public_error_code_entry(code)) return ResolvedRow{*entry, entry->code};
  auto fallback = public_error_code_entry(kUnregisteredCode);
  // The fallback code must itself be registered, since an unknown code could not be rendered
  // without its entry.
  MORVEX_CHECK(fallback.has_value(), "the unregistered-code fallback is missing from the registry");
  details.push_back(ErrorDetail::make("unregistered_code", code));
  return ResolvedRow{*fallback, fallback->code};
}

// The docs_url parameter hides the function of the same name in this body; the link arrives
// already built.
ErrorStatus status_from_row(const ResolvedRow& row, ErrorParts parts, std::string docs_url, std::string reference_id) {
  ErrorStatus status;
  status.error_class = row.entry.error_class;
  status.code = std::string(row.code);
  status.retry_policy = row.entry.retry_policy;
  status.commit_outcome = row.entry.commit_outcome;
  status.message = std::move(parts.message);
  status.suggested_fix = std::string(row.entry.suggested_fix);
  status.docs_url = std::move(docs_url);
  status.reference_id = std::move(reference_id);
  status.trace_id = std::move(parts.trace_id);
  status.details = std::move(parts.details);
  status.hints = std::move(parts.hints);
  return status;
}

std::vector<ErrorDetail> availability_details(const AvailabilityDetails& details) {
  return record_details(to_value_tree(details));
}

std::vector<ErrorDetail> record_details(const nlohmann::json& object) {
  std::vector<ErrorDetail> result;
  result.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) {
    const nlohmann::json& value = it.value();
    // A string member "x" gives x without quotes, while 5 gives "5" and null gives "null".
    std::string text =
        value.is_string() ? value.get_ref<const std::string&>() : core::json::to_compact_text(value);
    result.push_back(ErrorDetail{it.key(), std::move(text)});
  }
  return result;
}

ExecutorError render_status(std::string_view code, std::string message, std::optional<std::string> trace_id,
                            std::vector<ErrorDetail> details, std::vector<std::string> hints) {
  return render_parts(code, ErrorParts{std::move(message), std::move(details), std::move(hints), std::move(trace_id)});
}

ErrorStatus engine_error_status(const EngineError& error) {
  return std::move(render_parts(error.code(), ErrorParts{std::string(error.message()), error.details(),
                                                         error.hints(), std::nullopt}))
      .into_status();
}

ExecutorError ExecutorError::from(const EngineError& error) {
  // The status is already rendered, and from_status resolves it a second time. By then its code is
  // a registered one, even after a fallback, so no second "unregistered_code" detail is added, and
  // the reference id is kept.
  ExecutorError converted = from_status(engine_error_status(error));
  if (error.source()) {
    // Logged after the conversion because the level needs the resolved class and the entry needs
    // the final reference id. That id links the log entry to the error the caller receives, whose
    // status does not contain the source chain.
    log_event(LogEvent{source_log_level(converted.status().error_class),
                       "morvex_executor::error",
                       "engine error crossed the executor boundary",
                       {{"reference_id", converted.status().reference_id},
                        {"code", converted.status().code},
                        {"source", source_chain(error.source())}}});
  }
  return converted;
}

ExecutorError ExecutorError::from_inference(const InferenceErrorReport& error,
                                            std::optional<std::string_view> collection) {
  std::vector<ErrorDetail> details;
  if (error.availability) {
    // Works on a copy because the report is const and the replaced collection must not show up in
    // it.
    AvailabilityDetails copy = *error.availability;
    if (collection) copy.collection = std::string(*collection);
    details = availability_details(copy);
  }
  return render_status(error.code, error.public_message, std::nullopt, std::move(details));
}

ExecutorError ExecutorError::from(const command::CommandReadError& error) {
  if (error.kind() == command::CommandReadErrorKind::command_not_built) {
    return render_status(kCommandNotBuiltCode, error.message());
  }
  return render_status(executor_codes::kInvalidArgumentWireRequest, "malformed command request: " + error.message());
}

ExecutorError ExecutorError::from_status(ErrorStatus status) {
  // Only these four parts, the code, the link and the reference id are taken from the received
  // status. Its class, retry policy, commit outcome and suggested fix are replaced by the local
  // registry's values, even where the sender's differed.
  ErrorParts parts{std::move(status.message), std::move(status.details), std::move(status.hints),
                   std::move(status.trace_id)};
  // status.code has not been moved from, so it can still be looked up here.
  const ResolvedRow row = resolve_row(status.code, parts.details);
  std::string url = received_docs_url(status.docs_url, row.entry.docs_slug);
  return ExecutorError(status_from_row(row, std::move(parts), std::move(url), std::move(status.reference_id)));
}

std::string ExecutorError::to_string() const {
  std::string text = status_.code;
  text += ": ";
  // Read by people and hosts as text: kept UTF-8 as the status's JSON is.
  core::append_utf8_escaped(text, status_.message);
  return text;
}

}  // namespace morvex::executor::error
