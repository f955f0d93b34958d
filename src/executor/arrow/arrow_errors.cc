#include "executor/arrow/arrow_errors.h"

namespace morvex::executor::arrow {

error::ExecutorError unexpected_output(std::string_view tag) {
  return error::render_status("internal.executor.arrow", "unexpected output for " + std::string(tag));
}

error::ExecutorError internal_error(std::string message) {
  return error::render_status("internal.executor.arrow", std::move(message));
}

}  // namespace morvex::executor::arrow
