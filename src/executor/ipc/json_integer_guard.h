// The screen every command text passes before it is parsed: an integer
// literal that fits neither i64 nor u64 is refused here, because the JSON
// layer would otherwise quietly turn it into a float and a key or version
// would change its value. One forward pass over the bytes; no parsing, no
// copy, no state kept between calls, so any thread may call it.
//
// The same pass refuses a string no stored row could hold: a key or value of
// hundreds of megabytes is refused before the command reader decodes and
// copies it, not after.
//
// API:
//   guard_json_integers(text)   success, or invalid_argument.executor.json_number
//   guard_command_text(text)    the same, or invalid_argument.executor.json_string_too_large
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "executor/error/error_codes.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::ipc {

inline constexpr std::string_view kJsonNumberCode = executor_codes::kInvalidArgumentJsonNumber;
inline constexpr std::string_view kJsonNumberMessage = "a JSON integer is outside the supported i64/u64 range";
inline constexpr std::string_view kJsonStringTooLargeCode = executor_codes::kInvalidArgumentJsonStringTooLarge;
// One stored row holds at most this many encoded bytes, its key included.
inline constexpr uint64_t kMaxCommandStringBytes = 16'777'216;

// Only numbers outside string literals are examined; a token holding a full
// stop or an e passes as a fraction or exponent form, and syntax errors are
// left to the command reader.
Result<void, error::ExecutorError> guard_json_integers(std::string_view text);

// Also refuses a string whose body stands for more than kMaxCommandStringBytes
// bytes in every reading a field can give it (text with its escapes, base64).
Result<void, error::ExecutorError> guard_command_text(std::string_view text);

}  // namespace morvex::executor::ipc
