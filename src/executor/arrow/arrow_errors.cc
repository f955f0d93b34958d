/*
 * Every error here is built by render_status from a fixed code and a message, so callers of these
 * helpers choose the wording but never the code.
 */
#include "executor/arrow/arrow_errors.h"

#include "core/path_text.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::arrow {

error::ExecutorError unexpected_output(std::string_view tag) {
  return error::render_status(executor_codes::kInternalArrow, "unexpected output for " + std::string(tag));
}

error::ExecutorError internal_error(std::string message) {
  return error::render_status(executor_codes::kInternalArrow, std::move(message));
}

Result<void, error::ExecutorError> check_file_path(std::string_view field, std::string_view path) {
  // The core error is reduced to its text and given this code.
  auto text = core::check_path_text(field, path);
  if (!text)
    return std::unexpected(
        error::render_status(executor_codes::kInvalidArgumentArrowInputMissing, text.error().to_string()));
  return {};
}

}  // namespace morvex::executor::arrow
