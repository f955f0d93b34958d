/*
 * Turns each hub failure into one executor error with a fixed code and a message. `hub_transport`
 * is the way in: it resolves the URL, then builds the transport. Request failures go through
 * `hub_client_error`, while clone failures and failed transport creation share `clone_error`.
 */
#include "executor/hub/hub_error_mapping.h"

#include <utility>

#include "executor/error/error_codes.h"
#include "hub/hub_url_resolution.h"

namespace morvex::executor::executor {

namespace {
namespace hub = ::morvex::hub;
}  // namespace

error::ExecutorResult<std::unique_ptr<hub::ClientTransport>> hub_transport(std::optional<std::string> hub_url) {
  auto resolved = hub::resolve_hub_url(hub::HubUrlInputs::from_process(std::move(hub_url)));
  if (!resolved)
    return std::unexpected(
        error::render_status(executor_codes::kInvalidArgumentHubUrl, hub::to_string(resolved.error())));
  auto transport = hub::ClientTransport::create(std::move(resolved->url));
  // `create` fails with a clone error, so this step answers with one of the two codes of
  // `clone_error`, not the hub URL code used above.
  if (!transport) return std::unexpected(clone_error(transport.error()));
  return std::move(*transport);
}

error::ExecutorError hub_client_error(const hub::client::ClientError& error, std::string_view invalid_code,
                                      std::optional<std::string_view> not_found_code) {
  using Kind = hub::client::ClientError::Kind;
  const bool bad_request = error.kind() == Kind::bad_request;
  if (!bad_request && error.kind() != Kind::not_found)
    return error::render_status(executor_codes::kUnavailableHubTransport, error.to_string());
  // Only bad_request and not_found get this far; the dereference requires both kinds to carry a
  // problem.
  const hub::protocol::ProblemDetails& problem = *error.problem();
  const std::string& reason = problem.detail ? *problem.detail : problem.title;
  std::string message = "hub returned " + std::string(problem.error_code.as_str()) + ": " + reason;
  if (bad_request) return error::render_status(invalid_code, std::move(message));
  return error::render_status(not_found_code.value_or(executor_codes::kNotFoundHubResource), std::move(message));
}

error::ExecutorError clone_error(const hub::CloneError& error) {
  // Every kind other than transport, including one added later, falls to the failed-precondition
  // code.
  const bool transport = error.kind() == hub::CloneError::Kind::transport;
  return error::render_status(
      transport ? executor_codes::kUnavailableHubTransport : executor_codes::kFailedPreconditionHubClone,
      error.to_string());
}

}  // namespace morvex::executor::executor
