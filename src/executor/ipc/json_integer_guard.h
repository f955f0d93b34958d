// The screen every command text passes before it is parsed: an integer
// literal that fits neither i64 nor u64 is refused here, because the JSON
// layer would otherwise quietly turn it into a float and a key or version
// would change its value. One forward pass over the bytes; no parsing, no
// copy, no state kept between calls, so any thread may call it.
//
// API:
//   guard_json_integers(text)   success, or invalid_argument.executor.json_number
#pragma once

#include <string_view>

#include "core/result.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::ipc {

inline constexpr std::string_view kJsonNumberCode = "invalid_argument.executor.json_number";
inline constexpr std::string_view kJsonNumberMessage = "a JSON integer is outside the supported i64/u64 range";

// Only numbers outside string literals are examined; a token holding a full
// stop or an e passes as a fraction or exponent form, and syntax errors are
// left to the command reader.
Result<void, error::ExecutorError> guard_json_integers(std::string_view text);

}  // namespace morvex::executor::ipc
