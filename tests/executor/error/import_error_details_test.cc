// What an import adds to an error: the cell it refused and how far it had
// come. The error keeps everything that is the failing step's own (code,
// class, retry policy, commit outcome, suggested fix, reference id and its
// details, first); the message gains a clause and the details the record's
// members in key byte order.
#include "executor/error/import_error_details.h"

#include <gtest/gtest.h>

#include "engine/diagnostics/engine_error.h"
#include "engine/diagnostics/error_codes.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::error {
namespace {

TEST(ImportErrorDetails, AddAClauseAndTheirMembersAndKeepTheRest) {
  const ExecutorError own = render_status(codes::kInvalidArgumentArrowNonFiniteFloat,
                                          "a float column holds a non-finite value (NaN) that JSON cannot represent");
  const ExecutorError engine = ExecutorError::from(engine::diagnostics::EngineError::build(
      engine_codes::kInvalidArgumentPersistence, "persistence request was invalid: too big",
      {ErrorDetail::make("field", "key"), ErrorDetail::make("reason", "too big")}));
  struct Case {
    const char* what;
    const ExecutorError& base;
    std::optional<CellLocation> cell;
    std::optional<ImportProgress> progress;
    std::string clause;
    std::vector<ErrorDetail> added;
  };
  const Case cases[] = {
      {"a cell", own, CellLocation{std::nullopt, "w", 2}, std::nullopt, " (column 'w', row 2)",
       {ErrorDetail::make("column", "w"), ErrorDetail::make("row", "2")}},
      {"a cell of a named file", own, CellLocation{"g_edges.csv", "weight", 1025}, std::nullopt,
       " (file 'g_edges.csv', column 'weight', row 1025)",
       {ErrorDetail::make("column", "weight"), ErrorDetail::make("file", "g_edges.csv"),
        ErrorDetail::make("row", "1025")}},
      {"progress", engine, std::nullopt, ImportProgress{8192, 10},
       "; 8192 rows were committed before this batch, up to version 10",
       {ErrorDetail::make("last_committed_version", "10"), ErrorDetail::make("rows_committed_before", "8192")}},
      {"one row", engine, std::nullopt, ImportProgress{1, 4},
       "; 1 row was committed before this batch, up to version 4",
       {ErrorDetail::make("last_committed_version", "4"), ErrorDetail::make("rows_committed_before", "1")}},
      {"a cell, then progress", own, CellLocation{std::nullopt, "name", 2501}, ImportProgress{2048, 7},
       " (column 'name', row 2501); 2048 rows were committed before this batch, up to version 7",
       {ErrorDetail::make("column", "name"), ErrorDetail::make("row", "2501"),
        ErrorDetail::make("last_committed_version", "7"), ErrorDetail::make("rows_committed_before", "2048")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExecutorError error = c.base;
    if (c.cell) error = with_cell_location(std::move(error), *c.cell);
    if (c.progress) error = with_import_progress(std::move(error), *c.progress);
    const ErrorStatus& before = c.base.status();
    ErrorStatus expected = before;
    expected.message += c.clause;
    expected.details.insert(expected.details.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(error.status(), expected);
  }
  EXPECT_EQ(engine.status().commit_outcome, CommitOutcomeStatus::NotStarted);
}

}  // namespace
}  // namespace morvex::executor::error
