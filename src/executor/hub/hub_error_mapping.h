// How a hub command reaches the hub and how the hub's failures become
// executor errors. Every hub command builds its own transport for the one
// command (hub URL resolved from the command's `hub_url`, MORVEX_HUB_URL, the
// project and global configuration files, then the built-in default) and
// drops it when the command ends. A hub answer of 400 or 404 becomes the
// calling command's own code with "hub returned <code>: <detail or title>";
// every other request failure, and a clone's transport failure, is
// unavailable.executor.hub_transport (the one retryable code) with the
// client's text; the clone's other failures are
// failed_precondition.executor.hub_clone with the clone's text. None of
// these texts holds the user information of a hub URL.
//
// API:
//   hub_transport(hub_url)                                 the transport, or invalid_argument.executor.hub_url
//   hub_client_error(error, invalid_code, not_found_code)  one failed hub request
//   clone_error(error)                                     one failed clone
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "executor/error/executor_error.h"
#include "hub/client/client_error.h"
#include "hub/client_transport.h"
#include "hub/clone_error.h"

namespace morvex::executor::executor {

error::ExecutorResult<std::unique_ptr<::morvex::hub::ClientTransport>> hub_transport(
    std::optional<std::string> hub_url);

// `not_found_code` none: not_found.executor.hub_resource.
error::ExecutorError hub_client_error(const ::morvex::hub::client::ClientError& error, std::string_view invalid_code,
                                      std::optional<std::string_view> not_found_code);

error::ExecutorError clone_error(const ::morvex::hub::CloneError& error);

}  // namespace morvex::executor::executor
