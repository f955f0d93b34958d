// Running one IPC request in the owner's executor and turning every outcome
// into the payload that goes back: a result as the Output's value tree, a
// failure as the error envelope {"error": <ErrorStatus>}, both written
// compactly with the keys of every object in byte order. Nothing here fails:
// every request read yields exactly one payload, falling back on fixed
// texts when a payload cannot be written. Also the envelopes the server
// builds itself and the revision-2 correlation wrapper.
//
// API:
//   Baseline{branch, space}                             scope of requests that name none
//   dispatch_request(shared, baseline, request, access, received)   locks, checks the deadline, scopes, runs
//   execute_wire_request(executor, command_text, access)            guard, reader, access rule, run
//   error_envelope(error)                               {"error": ...} text
//   wire_request_error(detail) / ipc_hello_error(detail) / serialize_hello_failure(message)
//   correlate(id, payload)                              {"id":N|null,"payload":<payload>}
//   serialize_failure_frame(id, message)                the last-resort correlated frame
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/error/error_codes.h"
#include "executor/error/executor_error.h"
#include "executor/executor.h"
#include "executor/ipc/session_access.h"
#include "executor/ipc/shared_executor.h"
#include "executor/ipc/wire_request.h"

namespace morvex::executor::ipc {

inline constexpr std::string_view kIpcDeadlineCode = executor_codes::kUnavailableIpcDeadline;
inline constexpr std::string_view kWireRequestCode = executor_codes::kInvalidArgumentWireRequest;
inline constexpr std::string_view kIpcHelloCode = executor_codes::kInvalidArgumentIpcHello;
inline constexpr std::string_view kWireResponseCode = executor_codes::kInternalWireResponse;

// Texts joined while compiling, in static storage: the fallbacks are whole
// frames, sent when nothing can be built at run time, yet they name their
// codes through the constants.
template <const std::string_view&... Parts>
struct JoinedText {
  static constexpr auto kChars = [] {
    std::array<char, (Parts.size() + ...)> chars{};
    auto out = chars.begin();
    ((out = std::ranges::copy(Parts, out).out), ...);
    return chars;
  }();
  static constexpr std::string_view kText{kChars.data(), kChars.size()};
};

inline constexpr std::string_view kMalformedEnvelopeHead = R"({"error":{"class":"invalid_argument","code":")";
inline constexpr std::string_view kMalformedEnvelopeTail = R"(","message":"malformed IPC request envelope"}})";
inline constexpr std::string_view kResponseFallbackHead = R"({"error":{"class":"internal","code":")";
inline constexpr std::string_view kResponseFallbackTail = R"(","message":"wire response serialization failed"}})";
inline constexpr std::string_view kMalformedEnvelopeFallback =
    JoinedText<kMalformedEnvelopeHead, kWireRequestCode, kMalformedEnvelopeTail>::kText;
inline constexpr std::string_view kResponseFallback =
    JoinedText<kResponseFallbackHead, kWireResponseCode, kResponseFallbackTail>::kText;

struct Baseline {
  std::string branch;
  std::string space;
};

std::string dispatch_request(SharedExecutor& shared, const Baseline& baseline, const WireRequest& request,
                             SessionAccess access, std::chrono::steady_clock::time_point received);
// The caller holds the executor mutex and has set the scope.
std::string execute_wire_request(executor::Executor& executor, std::string_view command_text, SessionAccess access);

std::string error_envelope(const error::ExecutorError& error);
std::string wire_request_error(std::string_view detail);
std::string ipc_hello_error(std::string_view detail);
std::string serialize_hello_failure(std::string_view message);

std::string correlate(std::optional<uint64_t> id, std::string_view payload);
std::string serialize_failure_frame(std::optional<uint64_t> id, std::string_view message);

}  // namespace morvex::executor::ipc
