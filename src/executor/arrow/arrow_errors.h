// The errors the file import and export raise themselves, each a code and a
// message only: an answer of an unexpected kind from one of the commands they
// issue, and broken internal expectations. Errors of the issued commands are
// passed back unchanged and never go through here.
#pragma once

#include <string>
#include <string_view>

#include "executor/error/executor_error.h"

namespace morvex::executor::arrow {

// "unexpected output for {tag}" under `internal.executor.arrow`.
error::ExecutorError unexpected_output(std::string_view tag);
// `message` under `internal.executor.arrow`.
error::ExecutorError internal_error(std::string message);

}  // namespace morvex::executor::arrow
