// Carries an engine result across the executor boundary: the engine's code,
// message, details and hints reach the caller unchanged (ExecutorError::from).
#pragma once

#include <utility>

#include "engine/diagnostics/engine_error.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::executor {

template <class T>
error::ExecutorResult<T> from_engine(engine::diagnostics::EngineResult<T> result) {
  if (!result.has_value()) return std::unexpected(error::ExecutorError::from(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace morvex::executor::executor
