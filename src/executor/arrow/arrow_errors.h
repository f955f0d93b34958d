// The errors the file import and export raise themselves, each a code and a
// message only: an answer of an unexpected kind from one of the commands they
// issue, broken internal expectations, and a file path the file system would
// read as another one. Errors of the issued commands are passed back
// unchanged and never go through here.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::arrow {

// "unexpected output for {tag}" under `internal.executor.arrow`.
error::ExecutorError unexpected_output(std::string_view tag);
// `message` under `internal.executor.arrow`.
error::ExecutorError internal_error(std::string message);
// The command's `field` holding a NUL byte is refused under
// `invalid_argument.executor.arrow_input_missing` (the code of a path that
// cannot be looked up), "{field} must not contain a NUL byte".
Result<void, error::ExecutorError> check_file_path(std::string_view field, std::string_view path);

}  // namespace morvex::executor::arrow
