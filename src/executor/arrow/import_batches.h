// How an import issues its batch commands: through the executor's own
// execute, inside the running `arrow_import`, each answer checked for its
// expected kind and its items counted as imported or skipped; and the loop
// of the targets that send one command per record batch. `ImportCounters` is
// what every target hands back to the driver.
//
// What the loop returns on a failure says all it did: a refused cell names
// its column and row (`RowPlace::cell_refusal`), and a failure after earlier
// batches were committed keeps the failing step's code and commit outcome and
// adds how many rows were committed before it, up to which version
// (import_error_details.h). A failure before any commit adds nothing: the
// failing step's outcome then describes the whole import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "columnar/record_batch.h"
#include "core/result.h"
#include "executor/arrow/arrow_errors.h"
#include "executor/arrow/import_mapping.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"
#include "executor/error/import_error_details.h"
#include "executor/executor.h"
#include "executor/output/output.h"

namespace morvex::executor::arrow {

struct ImportCounters {
  uint64_t imported = 0;
  uint64_t skipped = 0;
  uint64_t batches = 0;
  // The version of the last batch command that committed, if any did.
  std::optional<uint64_t> last_version;
};

// One row of a file: its batch, its index there and its number over the
// data rows of the whole file, counted from 1; `file` names the file for an
// import that reads more than one (a graph's node and edge files).
struct RowPlace {
  const columnar::RecordBatch& batch;
  size_t row = 0;
  uint64_t number = 0;
  const std::string* file = nullptr;

  // `refusal` of this row's cell in `column`, saying which cell it was.
  error::ExecutorError cell_refusal(size_t column, error::ExecutorError refusal) const {
    return error::with_cell_location(
        std::move(refusal), error::CellLocation{file ? std::optional<std::string>(*file) : std::nullopt,
                                                batch.schema().fields[column].name, number});
  }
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
  if (payload.value.commit) counters.last_version = payload.value.commit->version;
  for (const auto& item : payload.value.items) {
    if (imported(item)) {
      ++counters.imported;
    } else {
      ++counters.skipped;
    }
  }
  return {};
}

// The error an import returns for `failure`: with the progress of the
// commits before it, when there were any.
inline error::ExecutorError after_commits(error::ExecutorError failure, const ImportCounters& counters) {
  if (!counters.last_version) return failure;
  return error::with_import_progress(std::move(failure),
                                     error::ImportProgress{counters.imported, *counters.last_version});
}

// The refusal a row object (the JSON object of a row's extra columns) met,
// from its first cell, in column order, that cannot become JSON; the direct
// writer only says that one could not.
error::ExecutorError extras_refusal(const RowPlace& place, const ImportMapping& mapping);

// One batch command per record batch that yields entries, each a copy of
// `prototype` (its scope and target) with that batch's entries: `make_entry`
// turns a row with a key into its entry, or none to skip the row; a row
// without a key is skipped before it. A refused key cell is named here;
// `make_entry` names the cells it refuses.
template <class Payload, class Record, class MakeEntry, class Imported>
Result<ImportCounters, error::ExecutorError> import_per_batch(executor::Executor& executor, const Record& prototype,
                                                              const columnar::Table& table,
                                                              const ImportMapping& mapping, command::CommandKind kind,
                                                              std::string_view tag, MakeEntry&& make_entry,
                                                              Imported&& imported) {
  ImportCounters counters;
  uint64_t number = 0;
  for (const auto& batch : table.batches) {
    ++counters.batches;
    Record command = prototype;
    command.entries.reserve(batch.num_rows());
    for (size_t row = 0; row < batch.num_rows(); ++row) {
      const RowPlace place{batch, row, ++number};
      auto key = key_bytes(batch, mapping, row);
      if (!key) {
        return std::unexpected(after_commits(place.cell_refusal(mapping.key_index, std::move(key.error())), counters));
      }
      if (!*key) {
        ++counters.skipped;
        continue;
      }
      auto entry = make_entry(place, std::move(**key));
      if (!entry) return std::unexpected(after_commits(std::move(entry.error()), counters));
      if (!*entry) {
        ++counters.skipped;
        continue;
      }
      command.entries.push_back(std::move(**entry));
    }
    if (command.entries.empty()) continue;
    auto issued = issue_batch<Payload>(executor, kind, std::move(command), tag, counters, imported);
    if (!issued) return std::unexpected(after_commits(std::move(issued.error()), counters));
  }
  return counters;
}

}  // namespace morvex::executor::arrow
