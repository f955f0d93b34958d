#include "executor/ipc/request_execution.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "executor/error/error_codes.h"
#include "executor/ipc/command_text.h"

namespace morvex::executor::ipc {

namespace {

std::string envelope_from_code(std::string_view code, std::string message) {
  return error_envelope(error::render_status(code, std::move(message)));
}

std::string correlation_id_text(std::optional<uint64_t> id) { return id ? std::to_string(*id) : std::string("null"); }

}  // namespace

std::string error_envelope(const error::ExecutorError& error) {
  nlohmann::json tree = nlohmann::json::object();
  tree["error"] = error.status().to_value_tree();
  return core::json::to_compact_text(tree);
}

std::string wire_request_error(std::string_view detail) {
  return envelope_from_code(kWireRequestCode, "malformed IPC request envelope: " + std::string(detail));
}

std::string ipc_hello_error(std::string_view detail) {
  return envelope_from_code(kIpcHelloCode, "IPC hello refused: " + std::string(detail));
}

std::string serialize_hello_failure(std::string_view message) {
  return envelope_from_code(kWireResponseCode, "hello response serialization failed: " + std::string(message));
}

std::string execute_wire_request(executor::Executor& executor, std::string_view command_text, SessionAccess access) {
  auto command = read_command_text(command_text);
  if (!command) {
    if (const auto* guarded = std::get_if<error::ExecutorError>(&command.error())) return error_envelope(*guarded);
    const auto& unread = std::get<command::CommandReadError>(command.error());
    // A command of a family this build lacks answers its registered refusal,
    // as it does in process.
    if (unread.kind() == command::CommandReadErrorKind::command_not_built)
      return error_envelope(error::ExecutorError::from(unread));
    return envelope_from_code(kWireRequestCode, "malformed command request: " + unread.message());
  }
  // A refused write never reaches the executor, so its write counter stays.
  if (auto permitted = permit(access, *command); !permitted) return error_envelope(permitted.error());
  auto output = executor.execute(std::move(*command));
  if (!output) return error_envelope(output.error());
  return core::json::to_compact_text(output->to_value_tree());
}

std::string dispatch_request(SharedExecutor& shared, const Baseline& baseline, const WireRequest& request,
                             SessionAccess access, std::chrono::steady_clock::time_point received) {
  std::string branch = request.branch.value_or(baseline.branch);
  std::string space = request.space.value_or(baseline.space);
  try {
    std::lock_guard lock(shared.mutex);
    // Waiting for the mutex counts toward the deadline; the command itself does not.
    if (request.deadline_ms) {
      const auto elapsed = std::chrono::steady_clock::now() - received;
      if (elapsed >= std::chrono::milliseconds(*request.deadline_ms)) {
        return envelope_from_code(kIpcDeadlineCode, "the request's " + std::to_string(*request.deadline_ms) +
                                                        "ms deadline expired before dispatch");
      }
    }
    if (auto set = shared.executor.set_default_branch(std::move(branch)); !set) return error_envelope(set.error());
    if (auto set = shared.executor.set_default_space(std::move(space)); !set) return error_envelope(set.error());
    return execute_wire_request(shared.executor, request.command, access);
  } catch (...) {
    // Contained here so the handler keeps serving its connection; the mutex
    // was released as the failure unwound.
    return envelope_from_code(kWireResponseCode, "the IPC handler panicked while serving a command");
  }
}

std::string correlate(std::optional<uint64_t> id, std::string_view payload) {
  if (auto parsed = core::json::parse_content(payload); !parsed) {
    return serialize_failure_frame(id, "response payload was not JSON: " + parsed.error().message());
  }
  std::string frame = "{\"id\":" + correlation_id_text(id) + ",\"payload\":";
  frame.append(payload);
  frame += '}';
  return frame;
}

std::string serialize_failure_frame(std::optional<uint64_t> id, std::string_view message) {
  std::string sanitised(message);
  for (char& c : sanitised)
    if (c == '"' || c == '\\') c = '\'';
  return "{\"id\":" + correlation_id_text(id) + R"(,"payload":{"error":{"class":"internal","code":")" +
         executor_codes::kInternalWireResponse + R"(","message":")" + sanitised + "\"}}}";
}

}  // namespace morvex::executor::ipc
