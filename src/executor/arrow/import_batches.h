// How an import issues its batch commands: through the executor's own
// execute, inside the running `arrow_import`, each answer checked for its
// expected kind and its items counted as imported or skipped; and the loop
// of the targets that send one command per record batch. `ImportCounters` is
// what every target hands back to the driver.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/arrow/arrow_errors.h"
#include "executor/arrow/import_mapping.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"
#include "executor/executor.h"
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
  auto* payload = answer.get_if<Payload>();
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

// One batch command per record batch that yields entries, each a copy of
// `prototype` (its scope and target) with that batch's entries: `make_entry`
// turns a row with a key into its entry, or none to skip the row; a row
// without a key is skipped before it.
template <class Payload, class Record, class MakeEntry, class Imported>
Result<ImportCounters, error::ExecutorError> import_per_batch(executor::Executor& executor, const Record& prototype,
                                                              const columnar::Table& table,
                                                              const ImportMapping& mapping, command::CommandKind kind,
                                                              std::string_view tag, MakeEntry&& make_entry,
                                                              Imported&& imported) {
  ImportCounters counters;
  for (const auto& batch : table.batches) {
    ++counters.batches;
    Record command = prototype;
    command.entries.reserve(batch.num_rows());
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      MORVEX_ASSIGN_OR_RETURN(auto key, key_bytes(batch, mapping, row));
      if (!key) {
        ++counters.skipped;
        continue;
      }
      MORVEX_ASSIGN_OR_RETURN(auto entry, make_entry(batch, row, std::move(*key)));
      if (!entry) {
        ++counters.skipped;
        continue;
      }
      command.entries.push_back(std::move(*entry));
    }
    if (command.entries.empty()) continue;
    MORVEX_TRY((issue_batch<Payload>(executor, kind, std::move(command), tag, counters, imported)));
  }
  return counters;
}

}  // namespace morvex::executor::arrow
