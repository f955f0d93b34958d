// How an import issues its batch commands: through the executor's own
// execute, inside the running `arrow_import`, each answer checked for its
// expected kind and its items counted as imported or skipped. Shared by the
// import targets; `Counters` is what every target hands back to the driver.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "core/result.h"
#include "executor/arrow/arrow_errors.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"
#include "executor/executor/executor.h"
#include "executor/output/output.h"

namespace morvex::executor::arrow {

struct ImportCounters {
  uint64_t imported = 0;
  uint64_t skipped = 0;
  uint64_t batches = 0;
};

// Runs `record` as a command of `kind` and returns its answer's payload, or
// "unexpected output for {tag}" for any other kind of answer.
template <class Payload, class Record>
Result<Payload, error::ExecutorError> run_expecting(executor::Executor& executor, command::CommandKind kind,
                                                    Record record, std::string_view tag) {
  MORVEX_ASSIGN_OR_RETURN(output::Output answer,
                          executor.execute(command::Command(kind, command::CommandBody(std::move(record)))));
  auto* payload = std::get_if<Payload>(&answer.payload());
  if (payload == nullptr) return std::unexpected(unexpected_output(tag));
  return std::move(*payload);
}

// Runs one batch command and counts its items by `imported(item)`.
template <class Payload, class Record, class Imported>
Result<void, error::ExecutorError> issue_batch(executor::Executor& executor, command::CommandKind kind, Record record,
                                               std::string_view tag, ImportCounters& counters, Imported&& imported) {
  MORVEX_ASSIGN_OR_RETURN(Payload payload, run_expecting<Payload>(executor, kind, std::move(record), tag));
  for (const auto& item : payload.value.items) {
    if (imported(item)) {
      ++counters.imported;
    } else {
      ++counters.skipped;
    }
  }
  return {};
}

}  // namespace morvex::executor::arrow
