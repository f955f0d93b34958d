// SharedExecutor: an owner's Executor with the mutex that serialises every
// command run on it, whether it comes from the owner's own connection or
// from an IPC client's handler thread. Held in a shared pointer by the
// owner's connection and by its IPC server while the server runs.
#pragma once

#include <mutex>
#include <utility>

#include "executor/executor.h"

namespace morvex::executor::ipc {

struct SharedExecutor {
  explicit SharedExecutor(executor::Executor executor) : executor(std::move(executor)) {}
  std::mutex mutex;
  executor::Executor executor;
};

}  // namespace morvex::executor::ipc
